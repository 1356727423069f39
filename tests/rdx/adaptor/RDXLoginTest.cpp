// The downloads of a login as the profile data manager asks for them, against the scripted profile
// server: the home server, the capabilities naming a SIP proxy on 127.0.0.1, the full endpoint
// configuration and the access list, handed to the configuration manager; then a restart with the
// server gone, served from the cached answers.

#include <map>

#include "../../peers/ChildProcess.h"
#include "RDXAdaptorTestSupport.h"
#include "config/ConfigParameters.h"

using namespace rdxadaptortest;

namespace {

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\r')
            continue;
        out += c;
    }
    return out + "\"";
}

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

class Recorder : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo, eReturnCode, const Msg::CConfigData& data) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
            m_values[EventLog::Narrow(data.parameter[i].name)] = EventLog::Narrow(data.parameter[i].value);
    }
    void OnConfigDataWrite(CAdaptorInfo, eReturnCode) override {}
    std::string Value(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        auto it = m_values.find(name);
        return it == m_values.end() ? "<none>" : it->second;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

class RDXLogin : public AdaptorTest {
protected:
    void TearDown() override
    {
        if (adaptor)
            adaptor->UnregisterConfigDataObserver(&recorder);
        AdaptorTest::TearDown();
    }
    // The four downloads of a login, asked for before the pass that serves them; the adaptor becomes
    // primary last, as at a login.
    void Login()
    {
        adaptor->BeginGetHomeServer();
        adaptor->BeginUpdateServerInfo();
        adaptor->BeginUpdateEndpointConfiguration();
        adaptor->BeginUpdateAccessControlList();
        adaptor->SetPrimary(true);
        ASSERT_TRUE(Eventually([&] {
            for (const std::string& line : events.Summary())
                if (line.rfind("317 AccessControlList", 0) == 0)
                    return true;
            return false;
        }));
    }
    std::vector<std::string> Ended()
    {
        std::vector<std::string> out;
        for (const std::string& line : events.Summary())
            if (line.rfind("317 ", 0) == 0)
                out.push_back(line.substr(4));
        return out;
    }
    EventLog events;
    Recorder recorder;
};

TEST_F(RDXLogin, DownloadsFillTheConfigurationAndARestartUsesTheCachedAnswers)
{
    const int sipPort = peertest::FreeSipPort();
    ASSERT_TRUE(StartServer());
    const std::string capabilities =
        Replace(Replace(ReadAll(std::string(ORSAVEL_RDX_DATA) + "/getHomeCapabilities.xml"), "sip1.example.com",
                        "127.0.0.1"),
                "<transportName>tcp</transportName>\n        <transportPort>5060</transportPort>",
                "<transportName>udp</transportName>\n        <transportPort>" + std::to_string(sipPort) +
                    "</transportPort>");
    ASSERT_NE(capabilities.find(std::to_string(sipPort)), std::string::npos);
    // The home server names this server itself, so that the adaptor stays with it.
    const std::string home =
        Replace(Replace(ReadAll(std::string(ORSAVEL_RDX_DATA) + "/getHomeServer.xml"), "https://rdx.example.com/profile",
                        "http://127.0.0.1/axis"),
                "sip1.example.com", "127.0.0.1");
    server.Script("{\"ops\": {\"getHomeCapabilities\": [{\"body\": \"text\", \"text\": " + JsonText(capabilities) +
                  "}], \"getHomeServer\": [{\"body\": \"text\", \"text\": " + JsonText(home) + "}]}}");
    config->SetParameter(Config::eEnableRdxSipProxy, 1);
    config->SetParameter(Config::eSipSignalTransportType, 0); // UDP
    ASSERT_EQ(Make(1, 1, 1, false), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&recorder);
    Login();

    EXPECT_EQ(Ended(), (std::vector<std::string>{"HomeServer 0", "ServerCapabilities 0", "EndpointInfo 0",
                                                 "AccessControlList 0"}));
    std::vector<std::string> downloads; // the settings read after the endpoint answer aside
    for (const std::string& operation : server.Operations())
        if (operation != "getDeviceData")
            downloads.push_back(operation);
    EXPECT_EQ(downloads,
              (std::vector<std::string>{"getHomeServer", "getHomeCapabilities", "getAllEndpointConfiguration",
                                        "getPermissionsType"}));
    const std::string controllers = "127.0.0.1:" + std::to_string(sipPort);
    EXPECT_TRUE(Eventually([&] { return recorder.Value("SipControllerList").find(controllers) == 0; }))
        << recorder.Value("SipControllerList");
    EXPECT_EQ(recorder.Value("SipDomain"), "example.com");
    EXPECT_TRUE(Eventually([&] { return !events.All<Msg::CAccessControlListUpdatedEvent>().empty(); }));

    // A second run with the profile server gone: the cached answers give the same values.
    adaptor->UnregisterConfigDataObserver(&recorder);
    adaptor.reset();
    server.Stop();
    Recorder again;
    ASSERT_EQ(Make(1, 1, 1, false), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&again);
    const size_t before = Ended().size();
    Login();
    ASSERT_TRUE(Eventually([&] { return Ended().size() >= before + 4; }));
    for (size_t i = before; i < Ended().size(); ++i)
        EXPECT_EQ(Ended()[i].find(" 0"), std::string::npos) << Ended()[i]; // the live downloads failed
    EXPECT_TRUE(Eventually([&] { return again.Value("SipControllerList").find(controllers) == 0; }))
        << again.Value("SipControllerList");
    EXPECT_EQ(again.Value("SipDomain"), "example.com");
    adaptor->UnregisterConfigDataObserver(&again);
}

} // namespace
