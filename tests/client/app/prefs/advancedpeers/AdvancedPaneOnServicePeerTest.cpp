// The Advanced pane over the started core's own configuration manager and the real user agent
// service, against Kamailio and baresip on 127.0.0.1: markings typed before the login and the call
// are the DSCP of our SIP requests and of our audio and video RTP as tshark captures them on the
// loopback interface; the logging check box opens the core's "EndpointLog.txt" and closes it again.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../../../config/ConfigTestSupport.h"
#include "../PaneDriver.h"
#include "../PanesOnService.h"
#include "../../../../peers/BaresipPhone.h"
#include "../../../calls/peers/ServiceOnCallServer.h"
#include "Client/app/Preferences.h"
#include "Client/view/headless/HeadlessViews.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/StringExtensions.h"

namespace {

using Client::View::ICheckBox;
using Client::View::ITextField;

// tshark writing what passes over UDP on the loopback interface into a file, read back by display
// filter while it still captures.
class LoopbackCapture {
public:
    static bool Installed() { return access("/usr/bin/tshark", X_OK) == 0; }
    // Capture needs the rights of root (or dumpcap's capabilities); false when it did not start.
    bool Start(const std::string& dir)
    {
        m_File = dir + "/loopback.pcap";
        m_Log = dir + "/tshark.log";
        if (!m_Process.Start({"/usr/bin/tshark", "-i", "lo", "-f", "udp", "-w", m_File}, m_Log))
            return false;
        bool announced = false;
        for (int i = 0; i < 600 && m_Process.Running() && !announced; ++i) {
            announced = peertest::ReadFile(m_Log).find("Capturing on") != std::string::npos;
            if (!announced)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!announced)
            return false;
        // Packets count only once the capture shows one: a probe is sent to a port nobody uses
        // until it is in the file.
        const int probePort = peertest::FreePort(SOCK_DGRAM);
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(probePort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool seen = false;
        for (int i = 0; i < 60 && !seen && m_Process.Running(); ++i) {
            sendto(probe, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            seen = !Read("udp.dstport == " + std::to_string(probePort), {}, probePort).empty();
        }
        close(probe);
        return seen;
    }
    std::string Log() const { return peertest::ReadFile(m_Log); }
    // The fields of each packet the filter keeps, the frame number first; SIP decoded on sipPort.
    std::vector<std::vector<std::string>> Read(const std::string& filter, const std::vector<std::string>& fields,
                                               int sipPort) const
    {
        std::vector<std::string> args = {"/usr/bin/tshark", "-r", m_File, "-n", "-d",
                                         "udp.port==" + std::to_string(sipPort) + ",sip", "-Y", filter, "-T", "fields",
                                         "-E", "occurrence=a", "-E", "aggregator=;", "-e", "frame.number"};
        for (const std::string& f : fields) {
            args.push_back("-e");
            args.push_back(f);
        }
        const std::string out = m_File + ".fields";
        peertest::Process reader;
        std::vector<std::vector<std::string>> rows;
        // A file still being written may end inside a packet, which tshark reports by its exit
        // status after printing every whole one.
        if (!reader.Start(args, out) || reader.Wait(60000) == -1)
            return rows;
        std::istringstream lines(peertest::ReadFile(out));
        // The packets' lines start with their frame number; tshark's own warnings do not.
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || !isdigit(static_cast<unsigned char>(line[0])))
                continue;
            std::vector<std::string> row;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');)
                row.push_back(cell);
            row.resize(fields.size() + 1);
            rows.push_back(row);
        }
        return rows;
    }

private:
    std::string m_File;
    std::string m_Log;
    peertest::Process m_Process;
};

// The port of each medium in an SDP's media lines as tshark joins them ("audio 20000 RTP/AVP 0;video ...").
std::map<std::string, int> MediaPorts(const std::string& media)
{
    std::map<std::string, int> ports;
    std::istringstream lines(media);
    for (std::string line; std::getline(lines, line, ';');) {
        std::istringstream words(line);
        std::string kind;
        int port = 0;
        if (words >> kind >> port)
            ports[kind] = port;
    }
    return ports;
}

// The core and the service, started once for the suite with video on and nobody logged in; the
// locator owns the service from then on.
struct World : PrefsTest::PanesWorld {
    UserAgent* agent = nullptr;
};
World* g_World = nullptr;

bool Until(const std::function<bool()>& done, double seconds = 20) { return g_World->service.Poll(done, seconds); }

class AdvancedPaneOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        w.service.runUntil = [](const std::function<bool()>& done, double seconds) { return Until(done, seconds); };
        w.service.beforeAgent = [] {
            Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
            config->SetParameter(Config::eEnableVideo, true);
            config->SetParameter(Config::eUserEnableVideo, true);
            config->SetParameter(Config::eVideoPreferredCamera, L"AUTO");
        };
        if (!w.service.Start("orsavel-advanced", "../../../../useragent/peers/service-kamailio.cfg",
                             {{"alice", "s3cret"}, {"carol", "carolpw"}},
                             {"kCallEstablished", "kCallEnded", "kLoginSuccess", "kUserAgentDidInitialize"}, false))
            return;
        w.agent = w.HandServiceToLocator();
    }
    static void TearDownTestSuite()
    {
        g_World->Stop();
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!Core().missing.empty())
            GTEST_SKIP() << Core().missing;
        ASSERT_TRUE(Core().failure.empty()) << Core().failure;
        controller = W().OpenPreferences(views);
        Choose(4);
    }
    void TearDown() override
    {
        controller.reset();
        if (call && call->stateCall() != WJCall::kStateEnded) {
            const size_t from = W().service.heard.size();
            W().agent->endCall(call);
            Heard("kCallEnded", from);
        }
    }

    static World& W() { return *g_World; }
    static peertest::CoreOnCallServer& Core() { return W().service.core; }
    static bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return W().service.Heard(name, from, seconds);
    }
    template <class T>
    T& Find(const std::string& name)
    {
        return Driver().Find<T>(name);
    }
    void Choose(int tag) { Driver().Choose(tag); }
    // Types into the field as the user would and leaves it with Tab.
    void TypeAndTab(const std::string& field, const std::string& text) { Driver().TypeAndTab(field, text); }
    PrefsTest::PaneDriver Driver() { return PrefsTest::PaneDriver(*controller->window()); }
    static int Param(int id)
    {
        int value = -1;
        EXPECT_EQ(Config::CConfigurationManager::Instance()->GetParameter(id, value, true), 0) << id;
        return value;
    }

    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::PreferencesController> controller;
    WJCallRef call;
};

// The DSCP values of the kept packets' rows (their second field).
std::set<std::string> Markings(const std::vector<std::vector<std::string>>& rows)
{
    std::set<std::string> values;
    for (const auto& row : rows)
        values.insert(row[1]);
    return values;
}

TEST_F(AdvancedPaneOnService, MarkingsSetBeforeTheLoginAndTheCallAreTheDscpOfOurSipAudioAndVideo)
{
    if (!peertest::Baresip::HasVideo())
        GTEST_SKIP() << "baresip's avcodec module (baresip-ffmpeg) is not installed";
    if (!LoopbackCapture::Installed())
        GTEST_SKIP() << "tshark is not installed";
    LoopbackCapture capture;
    if (!capture.Start(Core().home))
        GTEST_SKIP() << "tshark cannot capture on the loopback interface here (capturing needs root or dumpcap's "
                        "capabilities): "
                     << capture.Log();

    // Not the defaults (46, 24, 34): each value below is seen only when the pane's value is used.
    // The video marking reaches the engine with the configuration's "NetworkInfo" update.
    ConfigTest::CEventCollector updates;
    TypeAndTab("Audio marking value", "40");
    TypeAndTab("Signalling marking value", "26");
    TypeAndTab("Video marking value", "36");
    ASSERT_EQ(Param(Config::eTosControl), 40);
    ASSERT_EQ(Param(Config::eDscpForSignaling), 26);
    ASSERT_EQ(Param(Config::eDscpForVideo), 36);
    auto networkUpdated = [&] {
        for (const ConfigTest::Event& e : updates.Events())
            if (e.type == L"NetworkInfo")
                return true;
        return false;
    };
    ASSERT_TRUE(Until(networkUpdated, 20));

    // The signalling marking is taken when the line is configured, at the login.
    size_t from = W().service.heard.size();
    ASSERT_TRUE(Core().SelectAlice(0, W().agent));
    W().agent->connect();
    ASSERT_TRUE(Heard("kLoginSuccess", from, 30)) << Core().kamailio.Log();

    peertest::Baresip carol;
    carol.video = true;
    ASSERT_TRUE(carol.Start(Core().home + "/carol", Core().kamailio.port, "carol", "carolpw")) << carol.Log();
    from = W().service.heard.size();
    W().agent->placeVideoCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from, 30)) << carol.Log();
    call = W().service.lastCall;

    const int kamailio = Core().kamailio.port;
    const std::string ours = "sip.Request-Line && sip.from.user == \"alice\" && udp.dstport == " + std::to_string(kamailio);
    std::vector<std::vector<std::string>> invites;
    ASSERT_TRUE(Until(
        [&] {
            invites = capture.Read(ours + " && sip.Method == \"INVITE\" && sdp", {"udp.srcport", "sdp.media"}, kamailio);
            return !invites.empty();
        },
        20))
        << "our INVITE was not captured";
    const std::string firstInvite = invites.front()[0];
    const std::string sipPort = invites.front()[1];
    const std::map<std::string, int> offered = MediaPorts(invites.back()[2]);
    ASSERT_EQ(offered.count("audio"), 1u) << invites.back()[2];
    ASSERT_EQ(offered.count("video"), 1u) << invites.back()[2];
    std::vector<std::vector<std::string>> answers;
    ASSERT_TRUE(Until(
        [&] {
            answers = capture.Read("sip.Status-Code == 200 && sdp && udp.dstport == " + sipPort, {"sdp.media"}, kamailio);
            return !answers.empty();
        },
        20));
    const std::map<std::string, int> answered = MediaPorts(answers.back()[1]);
    ASSERT_EQ(answered.count("audio"), 1u) << answers.back()[1];
    ASSERT_EQ(answered.count("video"), 1u) << answers.back()[1];

    // Our RTP of each medium, from its port to baresip's, once enough of it has passed.
    auto media = [&](const std::string& kind) {
        return "frame.number > " + firstInvite + " && udp.srcport == " + std::to_string(offered.at(kind)) +
               " && udp.dstport == " + std::to_string(answered.at(kind));
    };
    std::vector<std::vector<std::string>> audio, video;
    EXPECT_TRUE(Until(
        [&] {
            audio = capture.Read(media("audio"), {"ip.dsfield.dscp"}, kamailio);
            video = capture.Read(media("video"), {"ip.dsfield.dscp"}, kamailio);
            return audio.size() >= 10 && video.size() >= 10;
        },
        30))
        << audio.size() << " audio and " << video.size() << " video packets";
    EXPECT_EQ(Markings(audio), std::set<std::string>{"40"});
    EXPECT_EQ(Markings(video), std::set<std::string>{"36"});
    // Every request we sent the call server since the login: REGISTER, INVITE, ACK.
    const auto requests = capture.Read(ours, {"ip.dsfield.dscp", "sip.Method"}, kamailio);
    std::set<std::string> methods;
    for (const auto& row : requests)
        methods.insert(row[2]);
    EXPECT_TRUE(methods.count("REGISTER") && methods.count("INVITE")) << ::testing::PrintToString(requests);
    EXPECT_EQ(Markings(requests), std::set<std::string>{"26"});

    from = W().service.heard.size();
    W().agent->endCall(call);
    EXPECT_TRUE(Heard("kCallEnded", from)) << carol.Log();
    carol.Stop();
}

// The descriptors of this process that are open on the file.
int OpenDescriptorsOn(const std::filesystem::path& file)
{
    int count = 0;
    std::error_code ec;
    const auto target = std::filesystem::weakly_canonical(file, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link;
        if (std::filesystem::read_symlink(fd.path(), link) == target)
            ++count;
    }
    return count;
}

TEST_F(AdvancedPaneOnService, LoggingSwitchedOnOpensTheEndpointLogAndOffClosesIt)
{
    const std::filesystem::path log =
        std::filesystem::path(CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetLogDirectory())) /
        "EndpointLog.txt";
    auto& logging = Find<ICheckBox>("Application logging");
    // Logging is on by default: switched off first, the file is let go.
    if (logging.state()) {
        logging.click();
        ASSERT_FALSE(logging.state());
    }
    EXPECT_EQ(Param(Config::eDebugEnabled), 0);
    ASSERT_TRUE(Until([&] { return OpenDescriptorsOn(log) == 0; })) << log;
    std::error_code ec;
    std::filesystem::remove(log, ec);

    logging.click();
    EXPECT_TRUE(logging.state());
    EXPECT_EQ(Param(Config::eDebugEnabled), 1);
    ASSERT_TRUE(Until([&] { return std::filesystem::exists(log) && OpenDescriptorsOn(log) == 1; })) << log;
    // What the core logs from now on goes there.
    EXPECT_TRUE(Until([&] {
        W().agent->applyDialingRulesToNumber("5550123");
        const auto size = std::filesystem::file_size(log, ec);
        return !ec && size > 0;
    }));

    logging.click();
    EXPECT_FALSE(logging.state());
    EXPECT_EQ(Param(Config::eDebugEnabled), 0);
    EXPECT_TRUE(Until([&] { return OpenDescriptorsOn(log) == 0; })) << log;
}

} // namespace
