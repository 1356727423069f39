// An incoming call answered from the call panel (Qt Widgets, offscreen platform) over the user agent
// service and the real endpoint, beside baresip answering the same kind of call from its console
// (`/accept`). A caller in this program sends each INVITE through a Kamailio on 127.0.0.1 that the
// program starts, to alice (us) or bob (baresip), and notes when the 200 arrives. Timed from the
// answer (the panel's Answer button clicked, the console command sent) to the 200 at the caller;
// for ours also to the panel showing the call established. BM_AnswerFromPanelVsBaresip takes both
// in turn each round and reports panel_per_baresip, the medians' ratio (goal at most 1.5).
// BM_IncomingAlertVsBaresip times each INVITE sent to the incoming-call alert shown (its window on
// the screen), beside the same INVITE to baresip until its log tells of the incoming call; each call
// is declined at once. alert_per_baresip is the medians' ratio (goal at most 1.5).

#include <benchmark/benchmark.h>

#include <QApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <any>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BaresipConsole.h"
#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FixedNetworkAdaptor.h"
#include "Kamailio.h"
#include "Sipp.h"
#include "Client/Calls/AcceptRejectAlertController.h"
#include "Client/Calls/CallContactStores.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/qt/QtViews.h"
#include "external/mediaengine/ExternalMedia.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"
#include "useragent/WJCoreLogger.h"

namespace fs = std::filesystem;
using benchsupport::Clock;
using benchsupport::Median;
using benchsupport::SipHeader;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A UAC on its own socket and thread: one call at a time through the server, its ringing and its
// answer noted as they arrive; the 200 is acknowledged at the answerer's Contact, and a BYE or any
// other request from the far end is answered 200.
class CCaller {
public:
    explicit CCaller(int serverPort) : m_nServer(serverPort)
    {
        m_nSocket = benchsupport::BoundLoopbackUdp(m_nPort);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CCaller()
    {
        m_bStop = true;
        m_Thread.join();
        close(m_nSocket);
    }
    // Sends the INVITE to user@127.0.0.1 through the server.
    void Call(const std::string& user)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_nCall;
        m_Ringing.reset();
        m_Answered.reset();
        m_strContact.clear();
        m_strUser = user;
        m_bRefused = false;
        m_strInviteVia = Via();
        m_strCallId = "answerbench-" + std::to_string(getpid()) + "-" + std::to_string(m_nCall) + "@127.0.0.1";
        const std::string body = "v=0\r\no=caller 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                 "m=audio 40992 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        Send(m_nServer, "INVITE sip:" + user + "@127.0.0.1 SIP/2.0\r\n" + m_strInviteVia + From() + "To: <sip:" + user +
                            "@127.0.0.1>\r\nCall-ID: " + m_strCallId + "\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@127.0.0.1:" +
                            std::to_string(m_nPort) + ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    bool WaitRinging(int seconds = 10) { return Wait([&] { return m_Ringing.has_value(); }, seconds); }
    // The call declined: a final answer of 300 or more to the INVITE.
    bool WaitRefused(int seconds = 10) { return Wait([&] { return m_bRefused; }, seconds); }
    bool WaitAnswered(Clock::time_point& at, int seconds = 10)
    {
        if (!Wait([&] { return m_Answered.has_value(); }, seconds))
            return false;
        std::lock_guard<std::mutex> guard(m_Lock);
        at = *m_Answered;
        return true;
    }
    // Ends the answered call at the answerer's Contact and waits for its 200.
    bool Hangup(int seconds = 10)
    {
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_nContactPort == 0)
                return false;
            m_bByeAnswered = false;
            Send(m_nContactPort, "BYE " + m_strContact + " SIP/2.0\r\n" + Via() + From() + m_strTo + "Call-ID: " +
                                     m_strCallId + "\r\nCSeq: 2 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
        }
        return Wait([&] { return m_bByeAnswered; }, seconds);
    }

private:
    std::string Via() const
    {
        return "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(m_nPort) + ";rport;branch=z9hG4bK-ab" +
               std::to_string(m_nCall) + "-" + std::to_string(++m_nBranch) + "\r\n";
    }
    std::string From() const
    {
        return "From: <sip:caller@127.0.0.1>;tag=caller" + std::to_string(m_nCall) + "\r\n";
    }
    void Send(int port, const std::string& wire)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(m_nSocket, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    template <typename Done> bool Wait(Done done, int seconds)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, std::chrono::seconds(seconds), done);
    }
    void Run()
    {
        char buffer[8192];
        while (!m_bStop) {
            pollfd p{m_nSocket, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_nSocket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const auto arrived = Clock::now();
            const std::string message(buffer, static_cast<size_t>(n));
            std::lock_guard<std::mutex> guard(m_Lock);
            if (message.rfind("SIP/2.0 ", 0) == 0) {
                const std::string cseq = SipHeader(message, "CSeq");
                if (cseq.find("INVITE") != std::string::npos && message.rfind("SIP/2.0 18", 0) == 0 && !m_Ringing)
                    m_Ringing = arrived;
                else if (cseq.find("INVITE") != std::string::npos && message.rfind("SIP/2.0 200", 0) == 0)
                    Answered(message, arrived);
                else if (cseq.find("INVITE") != std::string::npos && message.rfind("SIP/2.0 ", 0) == 0 &&
                         message.size() > 9 && message[8] >= '3' && message[8] <= '6')
                    Refused(message);
                else if (cseq.find("BYE") != std::string::npos)
                    m_bByeAnswered = true;
                m_Changed.notify_all();
            } else if (message.rfind("ACK ", 0) != 0) {
                const std::string wire = "SIP/2.0 200 OK\r\n" + SipHeader(message, "Via") + SipHeader(message, "From") +
                                         SipHeader(message, "To") + SipHeader(message, "Call-ID") +
                                         SipHeader(message, "CSeq") + "Content-Length: 0\r\n\r\n";
                sendto(m_nSocket, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            }
        }
    }
    // A refusal is acknowledged hop by hop, in the INVITE's transaction (each retransmission too).
    void Refused(const std::string& message)
    {
        m_bRefused = true;
        Send(m_nServer, "ACK sip:" + m_strUser + "@127.0.0.1 SIP/2.0\r\n" + m_strInviteVia + From() +
                            SipHeader(message, "To") + "Call-ID: " + m_strCallId +
                            "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    }
    // The first 200 is the answer; each one (a retransmission too) is acknowledged.
    void Answered(const std::string& message, Clock::time_point arrived)
    {
        if (!m_Answered)
            m_Answered = arrived;
        std::string contact = SipHeader(message, "Contact");
        if (contact.empty())
            contact = SipHeader(message, "m");
        const size_t open = contact.find('<'), close = contact.find_first_of(">;", open);
        const size_t colon = contact.rfind(':', close);
        if (open == std::string::npos || colon == std::string::npos || colon < open)
            return;
        m_strContact = contact.substr(open + 1, contact.find('>', open) - open - 1);
        m_nContactPort = std::atoi(contact.c_str() + colon + 1);
        m_strTo = SipHeader(message, "To");
        Send(m_nContactPort, "ACK " + m_strContact + " SIP/2.0\r\n" + Via() + From() + m_strTo + "Call-ID: " +
                                 m_strCallId + "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    }

    int m_nServer;
    int m_nSocket = -1;
    int m_nPort = 0;
    int m_nCall = 0;
    mutable int m_nBranch = 0;
    std::string m_strUser, m_strCallId, m_strContact, m_strTo, m_strInviteVia;
    bool m_bRefused = false;
    int m_nContactPort = 0;
    std::optional<Clock::time_point> m_Ringing, m_Answered;
    bool m_bByeAnswered = false;
    std::atomic<bool> m_bStop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
};

// The interface's main thread with the service's notifications, as the application has them.
struct World {
    peertest::Kamailio* kamailio = nullptr;
    Client::RunLoop* loop = nullptr;
    Client::Calls::CallsEnvironment* env = nullptr;
    Client::Calls::AcceptRejectAlertController* alert = nullptr;
    WJCallRef incoming;
    size_t established = 0, ended = 0;
};
World g_World;

// One call to us answered from a new panel: the answer's 200 at the caller and the panel's
// established controls, from the click.
bool PanelAnswer(CCaller& caller, double& toOk, double& toShown)
{
    World& w = g_World;
    w.incoming.reset();
    caller.Call("alice");
    if (!w.loop->runUntil([&] { return w.incoming != nullptr; }, 10) || !caller.WaitRinging())
        return false;
    Client::Calls::CallController panel(w.incoming, *w.env);
    panel.awakeFromNib();
    w.env->mainWindow->addPanel(panel.view());
    const size_t established = w.established, ended = w.ended;
    const auto& controls = panel.layout();
    const auto start = Clock::now();
    controls.btAnswerCallWithAudio->click();
    const bool shown = w.loop->runUntil(
        [&] { return w.established > established && !controls.btEndCall->isHidden() && controls.btAnswerCallWithAudio->isHidden(); },
        10);
    const auto shownAt = Clock::now();
    Clock::time_point answered;
    const bool ok = caller.WaitAnswered(answered);
    toOk = Ms(answered - start);
    toShown = Ms(shownAt - start);
    const bool hungUp = ok && caller.Hangup() && w.loop->runUntil([&] { return w.ended > ended; }, 10);
    panel.prepareForClose();
    w.env->mainWindow->removePanel(panel.view());
    w.incoming.reset();
    return shown && ok && hungUp;
}

// One call to baresip answered from its console.
bool BaresipAnswer(CCaller& caller, peertest::BaresipConsole& baresip, double& toOk)
{
    caller.Call("bob");
    if (!caller.WaitRinging())
        return false;
    const auto start = Clock::now();
    baresip.Send("/accept\n");
    Clock::time_point answered;
    if (!caller.WaitAnswered(answered))
        return false;
    toOk = Ms(answered - start);
    return caller.Hangup();
}

void BM_AnswerFromPanelVsBaresip(benchmark::State& state)
{
    // bob answering from its console once the server has his registration.
    peertest::BaresipConsole baresip;
    if (!baresip.Start(g_World.kamailio->port, "bob", "bobpw", ";regint=60;answermode=manual",
                       "bob@127.0.0.1: {0/UDP/v4} 200 OK")) {
        state.SkipWithError(("baresip did not register:\n" + baresip.Log()).c_str());
        return;
    }
    CCaller caller(g_World.kamailio->port);
    std::vector<double> ours, ourShown, theirs;
    int failed = 0, round = 0;
    for (auto _ : state) {
        double ok = 0, shown = 0, theirOk = 0;
        // The order changes each round, so that a busy stretch of the machine falls on both alike.
        const bool oursFirst = (round++ % 2) == 0;
        bool done = true;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                done = PanelAnswer(caller, ok, shown) && done;
            else
                done = BaresipAnswer(caller, baresip, theirOk) && done;
        }
        // The line finishes with the BYE before the next INVITE.
        g_World.loop->runUntil([] { return false; }, 0.2);
        if (!done) {
            ++failed;
            continue;
        }
        ours.push_back(ok);
        ourShown.push_back(shown);
        theirs.push_back(theirOk);
    }
    state.counters["failed"] = failed;
    state.counters["panel_answer_to_ok_ms"] = Median(ours);
    state.counters["panel_answer_to_shown_ms"] = Median(ourShown);
    state.counters["baresip_accept_to_ok_ms"] = Median(theirs);
    if (!theirs.empty() && Median(theirs) > 0)
        state.counters["panel_per_baresip"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_AnswerFromPanelVsBaresip)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

// One INVITE to us until the alert is on the screen; then declined from the alert.
bool AlertShown(CCaller& caller, double& toShown)
{
    World& w = g_World;
    w.incoming.reset();
    const size_t ended = w.ended;
    const auto start = Clock::now();
    caller.Call("alice");
    const bool shown = w.loop->runUntil([&] { return w.alert->window().isShown(); }, 10);
    toShown = Ms(Clock::now() - start);
    if (!shown || w.alert->incomingCalls().empty())
        return false;
    w.alert->incomingCalls().front()->btEndCall().click();
    const bool gone = w.loop->runUntil([&] { return w.ended > ended && !w.alert->window().isShown(); }, 10);
    return gone && caller.WaitRefused();
}

// The same INVITE to baresip until its log tells of the call; then declined from its console.
bool BaresipIncoming(CCaller& caller, peertest::BaresipConsole& baresip, double& toEvent)
{
    const size_t before = baresip.Log().size();
    const auto start = Clock::now();
    caller.Call("bob");
    bool seen = false;
    while (!seen && Clock::now() - start < std::chrono::seconds(10)) {
        const std::string log = baresip.Log();
        seen = log.size() > before && log.find("ncoming call", before) != std::string::npos;
        if (!seen)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    toEvent = Ms(Clock::now() - start);
    if (!seen)
        return false;
    baresip.Send("/hangup\n");
    return caller.WaitRefused();
}

void BM_IncomingAlertVsBaresip(benchmark::State& state)
{
    peertest::BaresipConsole baresip;
    if (!baresip.Start(g_World.kamailio->port, "bob", "bobpw", ";regint=60;answermode=manual",
                       "bob@127.0.0.1: {0/UDP/v4} 200 OK")) {
        state.SkipWithError(("baresip did not register:\n" + baresip.Log()).c_str());
        return;
    }
    // No preferences: alerts are wanted. Made here, so that the answer benchmark has none.
    Client::Calls::AcceptRejectAlertController alert(*g_World.env, nullptr);
    g_World.alert = &alert;
    CCaller caller(g_World.kamailio->port);
    std::vector<double> ours, theirs;
    int failed = 0, round = 0;
    for (auto _ : state) {
        double shown = 0, event = 0;
        const bool oursFirst = (round++ % 2) == 0;
        bool done = true;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst)
                done = AlertShown(caller, shown) && done;
            else
                done = BaresipIncoming(caller, baresip, event) && done;
        }
        if (!done) {
            ++failed;
            continue;
        }
        ours.push_back(shown);
        theirs.push_back(event);
    }
    state.counters["failed"] = failed;
    g_World.alert = nullptr;
    state.counters["invite_to_alert_ms"] = Median(ours);
    state.counters["baresip_invite_to_event_ms"] = Median(theirs);
    if (!theirs.empty() && Median(theirs) > 0)
        state.counters["alert_per_baresip"] = Median(ours) / Median(theirs);
}
BENCHMARK(BM_IncomingAlertVsBaresip)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (!peertest::Kamailio::Installed()) {
        fprintf(stderr, "kamailio is needed\n");
        return 1;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string root = benchsupport::EnterPrivateHome("orsavel-answerbench");
    int status = 0;
    {
        QApplication app(argc, argv);
        peertest::Kamailio kamailio;
        kamailio.configFile = "service-kamailio.cfg";
        if (!kamailio.Start({{"alice", "s3cret"}, {"bob", "bobpw"}})) {
            fprintf(stderr, "kamailio did not start:\n%s\n", kamailio.Log().c_str());
            return 1;
        }
        Client::RunLoop loop;
        Client::NotificationCenter center;
        Client::ContactCallParty parties;
        std::vector<Client::ObserverToken> observers;
        bool initialized = false, loggedIn = false;
        observers.emplace_back(center, center.addObserver("kUserAgentDidInitialize", [&](const Client::Notification&) {
            initialized = true;
        }));
        observers.emplace_back(center, center.addObserver("kLoginSuccess", [&](const Client::Notification&) {
            loggedIn = true;
        }));
        observers.emplace_back(center, center.addObserver("kCallIncoming", [&](const Client::Notification& n) {
            if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                g_World.incoming = *call;
        }));
        observers.emplace_back(center, center.addObserver("kCallEstablished", [&](const Client::Notification&) {
            ++g_World.established;
        }));
        observers.emplace_back(center, center.addObserver("kCallEnded", [&](const Client::Notification&) {
            ++g_World.ended;
        }));
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(
            std::make_unique<sigctltest::CFixedNetworkAdaptor>(L"127.0.0.1", L"127.0.0.1", L"localhost", L"localhost"));
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(0);
        CEndpoint::Instance()->SetEngineSetup([](webrtc::VoiceEngine* engine) {
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        });
        WJCoreLogger::setUseNSLogFallbackLogging(false);
        Client::WJUserAgentDelegate delegate(center, parties);
        std::unique_ptr<UserAgent> agent = UserAgentFactory::createUserAgent(loop, {});
        agent->setDelegate(&delegate);
        agent->initialize();
        bool ready = loop.runUntil([&] { return initialized; }, 60);
        WJCoreLogger::setTorvixLoggingInitialized(true);
        if (ready) {
            auto* configuration = Config::CConfigurationManager::Instance();
            // baresip runs without its debug output: the core without its debug logs.
            configuration->SetParameter(Config::eDebugEnabled, false);
            configuration->SetParameter(Config::eDefaultSipPort, kamailio.port);
            auto account = std::make_shared<WJAccount>();
            account->setExtension("alice");
            account->setPassword("s3cret");
            account->setSipDomain("127.0.0.1");
            account->setSipProxy("127.0.0.1");
            account->setSipTransport(0);
            agent->setAccount(account);
            agent->selectNextSIPServer();
            agent->connect();
            ready = loop.runUntil([&] { return loggedIn; }, 30);
        }
        if (!ready) {
            fprintf(stderr, "the core did not start or log in:\n%s\n", kamailio.Log().c_str());
            status = 1;
        } else {
            Client::Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
            Client::View::QtViewFactory views;
            std::unique_ptr<Client::View::IWindow> mainWindow = views.makeWindow("Orsavel");
            mainWindow->show();
            Client::Calls::WJCallModel model;
            // The program's own look-ups: the address book the process has open, the directory of
            // its settings (none here).
            Client::Calls::AddressBookCallSearch addressBook;
            Client::Calls::CallsEnvironment env;
            env.center = &center;
            env.loop = &loop;
            env.agent = agent.get();
            env.texts = &texts;
            env.views = &views;
            env.mainWindow = mainWindow.get();
            env.calls = &model;
            env.addressBook = &addressBook;
            g_World.kamailio = &kamailio;
            g_World.loop = &loop;
            g_World.env = &env;
            benchmark::RunSpecifiedBenchmarks();
            g_World = {};
        }
        agent->terminate();
        loop.runPending();
        agent.reset();
        observers.clear();
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
    }
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(root, ec);
    return status;
}
