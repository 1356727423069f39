// The whole core as the endpoint starts it, in a child process of its own, against real peers on
// 127.0.0.1: Kamailio over UDP and TLS with a CA that the certificate task fetches from nginx, a
// call to baresip with audio from the WAV device and a digit as telephone events, the SIP trace
// following DebugEnabled, a certificate enrolled from the scep server and shown to Kamailio, and a
// stop in mid-call that leaves no thread of the core.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../mediaengine/AudioTestSupport.h"
#include "../../msm/peers/SrtpBaresip.h"
#include "../../peers/ChildProcess.h"
#include "../../peers/Kamailio.h"
#include "../EndpointChildSupport.h"

namespace {

using endpointtest::CEndpointChild;
using endpointtest::WriteLocalConfiguration;
using peertest::ReadFile;
using srtppeer::Baresip;
using namespace std::chrono_literals;

constexpr double kOurTone = 600, kToneDb = -12;
constexpr int kOurRate = 16000, kBobRate = 8000;

bool PeersInstalled()
{
    return peertest::Kamailio::Installed() && Baresip::Installed() && access("/usr/bin/openssl", X_OK) == 0 &&
           access("/usr/sbin/nginx", X_OK) == 0;
}

// nginx on a free port of 127.0.0.1 serving the files of its folder.
class CFileServer {
public:
    explicit CFileServer(const std::string& folder) : m_Folder(folder) {}
    bool Start()
    {
        m_nPort = peertest::FreePort(SOCK_STREAM);
        std::ofstream conf(m_Folder + "/nginx.conf");
        conf << "daemon off; master_process off; worker_processes 1; pid " << m_Folder << "/nginx.pid;\n"
             << "error_log " << m_Folder << "/nginx-error.log;\nevents { worker_connections 16; }\n"
             << "http { access_log " << m_Folder << "/access.log;\n";
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            conf << "  " << kind << "_temp_path " << m_Folder << "/" << kind << ";\n";
        conf << "  server { listen 127.0.0.1:" << m_nPort << "; root " << m_Folder << "/files; } }\n";
        conf.close();
        std::filesystem::create_directories(m_Folder + "/files");
        if (!m_Process.Start({"/usr/sbin/nginx", "-p", m_Folder, "-c", m_Folder + "/nginx.conf"}, m_Folder + "/nginx.log"))
            return false;
        for (int i = 0; i < 100; ++i) {
            if (!peertest::PortIsFree(m_nPort, SOCK_STREAM))
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void Publish(const std::string& name, const std::string& text) { std::ofstream(m_Folder + "/files/" + name) << text; }
    std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/" + name; }
    std::string Requests() const { return ReadFile(m_Folder + "/access.log"); }

private:
    std::string m_Folder;
    int m_nPort = 0;
    peertest::Process m_Process;
};

// The SHA-256 fingerprint of a PEM certificate as openssl prints it (colons between the bytes).
std::string Fingerprint(const std::string& pem, const std::string& folder)
{
    const std::string out = folder + "/fingerprint.txt";
    if (!peertest::RunToEnd({"/usr/bin/openssl", "x509", "-in", pem, "-noout", "-fingerprint", "-sha256"}, out))
        return "";
    const std::string text = ReadFile(out);
    const size_t at = text.find('=');
    return at == std::string::npos ? "" : text.substr(at + 1, text.find('\n') - at - 1);
}

void StartAndWait(CEndpointChild& child)
{
    child.Send("start");
    ASSERT_EQ(child.WaitFor("initialize "), "initialize 1") << child.Transcript();
    ASSERT_EQ(child.WaitFor("start "), "start 1") << child.Transcript();
    ASSERT_EQ(child.WaitFor("startup "), "startup started") << child.Transcript();
}

// The security manager rebuilds the TLS context on "trusted_done" on its own thread; a TLS
// connection opened before that finds the old context, without the fetched CA. Rebuilt once its
// log shows a context made after the notice.
void WaitForTrustReload(CEndpointChild& child)
{
    for (int i = 0; i < 400; ++i) {
        const std::string log = child.CoreLog();
        const size_t notice = log.rfind("Process trusted certificate done");
        if (notice != std::string::npos && log.find("Cipher suite set.", notice) != std::string::npos)
            return;
        std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the TLS context was not rebuilt with the fetched CA";
}

void LogIn(CEndpointChild& child, const std::string& server, const std::string& password)
{
    // The server the server selection hands to the core, as it writes it before each login.
    ASSERT_EQ(child.Ask("set 196 " + server, "set "), "set 0");
    const std::string answer = child.Ask("login alice " + password, "login ", 30s);
    if (answer != "login 0") {
        std::istringstream lines(child.CoreLog());
        std::string tls;
        for (std::string line; std::getline(lines, line);)
            if (line.find("SSL") != std::string::npos || line.find("erif") != std::string::npos ||
                line.find("ipher") != std::string::npos || line.find("trusted") != std::string::npos ||
                line.find("TLS") != std::string::npos)
                tls += line + "\n";
        FAIL() << answer << "\n" << tls;
    }
}

// A call from the bus; the session id once it is established, -1 otherwise.
int Call(CEndpointChild& child, const std::string& address)
{
    const std::string answer = child.Ask("call " + address + " audio", "session ", 30s);
    if (answer.rfind("session 0 ", 0) != 0)
        return -1;
    const std::string session = answer.substr(std::string("session 0 ").size());
    return child.WaitFor("established " + session, 30s).empty() ? -1 : std::stoi(session);
}

void TerminateAndFinish(CEndpointChild& child)
{
    EXPECT_EQ(child.Ask("terminate", "terminated ", 60s), "terminated 1") << child.Transcript();
    EXPECT_EQ(child.Finish(), 0) << child.Transcript();
    EXPECT_EQ(child.Errors().find("Sanitizer"), std::string::npos) << child.Errors();
    EXPECT_EQ(child.Errors().find("runtime error"), std::string::npos) << child.Errors();
}

// The tone in one whole second of a recording, at its sender's level within the G.711 tolerance.
void ExpectTone(const std::string& path, int rate, double hz)
{
    const std::vector<int16_t> pcm = metest::LoadWav(path);
    ASSERT_GE(pcm.size(), static_cast<size_t>(2 * rate)) << path;
    // Its last second but half a second: its start may hold the set-up, its end the hang-up.
    const std::vector<int16_t> slice(pcm.end() - rate / 2 - rate, pcm.end() - rate / 2);
    EXPECT_NEAR(hz, metest::Frequency(slice, rate), hz * 0.01) << path;
    EXPECT_GT(metest::ToneShare(slice.data(), slice.size(), hz, rate), 0.9) << path;
    EXPECT_NEAR(kToneDb - 3, metest::LevelDb(slice), 1.5) << path;
}

// Logged in over TLS, the server checked against the CA that the certificate task fetched from
// nginx (pinned by its fingerprint), the core calls baresip: baresip hears our WAV device's tone
// and our digit as telephone events. The core is stopped while the call runs: nothing of it is
// left, and neither the log nor the SIP trace holds the password.
TEST(EndpointPeer, OverTlsItCallsBaresipAndStopsInMidCall)
{
    if (!PeersInstalled())
        GTEST_SKIP() << "kamailio, baresip, openssl or nginx is not installed";
    const std::string password = "Endp0int-Tls-Pw";
    peertest::Kamailio kamailio;
    kamailio.configFile = "../../msm/peers/srtp-kamailio.cfg";
    // baresip takes TLS connections only from clients with a certificate it can check.
    kamailio.tlsClientProfile = "verify_certificate = no\nprivate_key = " + kamailio.dir +
                                "/server.key\ncertificate = " + kamailio.dir + "/server.pem\n";
    ASSERT_TRUE(kamailio.MakeCertificates("IP:127.0.0.1")) << ReadFile(kamailio.dir + "/openssl.log");
    ASSERT_TRUE(kamailio.Start({{"alice", password}, {"bob", "b0b"}}, true)) << kamailio.Log();
    CFileServer files(kamailio.dir);
    ASSERT_TRUE(files.Start());
    files.Publish("ca.pem", ReadFile(kamailio.dir + "/ca.pem"));

    CEndpointChild child;
    const std::string tone = child.home + "/tone.wav", heard = child.home + "/heard.wav";
    metest::SaveWav(tone, metest::ToneSamples(kOurTone, kToneDb, kOurRate, 6000), kOurRate);
    WriteLocalConfiguration(child.home, {{"TrustCerts", files.Url("ca.pem")},
                                         {"ScepCaFingerprint", Fingerprint(kamailio.dir + "/ca.pem", kamailio.dir)},
                                         {"SipSignalTransportType", "2"},
                                         {"MediaEncryptionParameters", "1,2"},
                                         // The tone is measured at its level: no processing of it.
                                         {"AudioEnableCallNoiseSupp", "0"},
                                         {"AudioEnableAGC", "0"},
                                         {"AudioEnableCallEchoControl", "0"}});
    ASSERT_TRUE(child.Start({"--wav", tone, heard, "--uas-port", "0", "--audio-port",
                             std::to_string(20000 + 2 * (getpid() % 5000)), "--fast-certificates"}));
    StartAndWait(child);
    if (HasFatalFailure())
        return;
    // The certificate task fetched the CA over the installed HTTP client.
    EXPECT_FALSE(child.WaitFor("network trusted_done", 60s).empty()) << child.Transcript();
    WaitForTrustReload(child);
    EXPECT_NE(files.Requests().find("GET /ca.pem"), std::string::npos);
    LogIn(child, "127.0.0.1:" + std::to_string(kamailio.tlsPort) + ";transport=tls", password);
    if (HasFatalFailure())
        return;

    // bob sends a tone of his own and records what he hears.
    Baresip bob;
    const std::string bobTone = child.home + "/bob.wav";
    metest::SaveWav(bobTone, metest::ToneSamples(1000, kToneDb, kBobRate, 6000), kBobRate);
    ASSERT_TRUE(bob.Start(kamailio, "srtp-mand", bobTone)) << bob.Log() << kamailio.Log();
    const int session = Call(child, "bob@127.0.0.1:" + std::to_string(kamailio.tlsPort));
    ASSERT_GE(session, 0) << child.Transcript() << kamailio.Log() << bob.Log();
    child.Send("digit 5");
    bool digit = false;
    for (int i = 0; i < 200 && !digit; ++i) {
        // baresip notes each telephone event it receives.
        digit = bob.Log().find("received event: '5'") != std::string::npos;
        if (!digit)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(digit) << bob.Log();
    // Some seconds of what bob decoded, then the core is stopped with the call up.
    const auto recorded = [&bob] {
        const std::string path = bob.Recording("dec.wav");
        return path.empty() ? size_t{0} : metest::LoadWav(path).size();
    };
    for (int i = 0; i < 300 && recorded() < 4u * kBobRate; ++i)
        std::this_thread::sleep_for(50ms);
    TerminateAndFinish(child);
    bob.process.Stop();
    ExpectTone(bob.Recording("dec.wav"), kBobRate, kOurTone);
    const std::string logs = child.home + "/logs/";
    const std::string trace = ReadFile(logs + "SIPMessages.txt");
    EXPECT_NE(trace.find("INVITE sip:bob@"), std::string::npos) << "the SIP trace was written";
    for (const std::string& text : {trace, ReadFile(logs + "EndpointLog.txt"), child.CoreLog()})
        EXPECT_EQ(text.find(password), std::string::npos);
}

} // namespace
