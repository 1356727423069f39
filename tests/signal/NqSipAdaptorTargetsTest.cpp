// Transfer targets read from the line library's events, and the scheme put in front of
// subscription targets.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../config/ConfigTestSupport.h"
#include "SignalTestSupport.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "adaptor/signal/nqsip/UAEventHandler.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

using signaltest::S;

// A transfer target keeps what says where and how to call it; other addresses stay reduced.
TEST(TransferTargetTest, ReferToIsReadWhole)
{
    struct {
        const char* payload;
        bool whole;
        const wchar_t* url;
    } cases[] = {
        {"displayText=&url=sip:carol@10.0.0.5:5070&headerParams=&parameters=", true, L"sip:carol@10.0.0.5:5070"},
        {"displayText=&url=sip:carol@pbx.example&headerParams=&parameters=transport=tcp;user=phone", true,
         L"sip:carol@pbx.example;transport=tcp;user=phone"},
        {"displayText=&url=sip:carol@pbx.example&headerParams=&parameters=gr=urn:uuid:1234;ob=", true,
         L"sip:carol@pbx.example;gr=urn:uuid:1234;ob"},
        {"displayText=&url=sips:carol@pbx.example:5061&headerParams=&parameters=", true,
         L"sips:carol@pbx.example:5061"},
        // A bare URL is taken as it is.
        {"sip:carol@10.0.0.5:5070;transport=udp", true, L"sip:carol@10.0.0.5:5070;transport=udp"},
        // UTF-8 in the user part reads as the characters it encodes.
        {"displayText=&url=sip:j\xc3\xb6rg@pbx.example&headerParams=&parameters=", true, L"sip:j\u00f6rg@pbx.example"},
        // Other addresses: user@host only.
        {"displayText=&url=sip:carol@10.0.0.5:5070&headerParams=&parameters=transport=tcp", false,
         L"carol@10.0.0.5"},
    };
    for (const auto& c : cases) {
        Msg::CURLData record;
        ASSERT_TRUE(CUAEventHandler::LoadURLData(record, c.payload, c.whole)) << c.payload;
        EXPECT_EQ(S(record.url), c.url) << c.payload;
    }
    Msg::CURLData empty;
    EXPECT_FALSE(CUAEventHandler::LoadURLData(empty, "", true));
}

class SubscribeSchemeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = Config::CConfigurationManager::Instance();
        ASSERT_TRUE(manager->AddAdaptor(&local));
        ASSERT_TRUE(manager->Initialize());
    }
    void TearDown() override
    {
        manager->Terminate();
        Config::CConfigurationManager::Destroy();
        local.Join();
    }
    void Set(int id, const wchar_t* value)
    {
        ASSERT_EQ(manager->SetParameter(id, Utils::CStringW(value)), 0) << id;
    }

    ConfigTest::CTempHome home;
    ConfigTest::CFakeAdaptor local{L"LocalData", eCONFIG_XML, true, true};
    Config::CConfigurationManager* manager = nullptr;
};

// A secure scheme only where secure media is required over TLS signalling and the settings ask
// for it; otherwise "sip:".
TEST_F(SubscribeSchemeTest, SecureSchemeNeedsSecureMediaOverTls)
{
    struct {
        int transport;                 // the adaptor's current transport type
        const wchar_t* signalling;     // SipSignalTransportType
        const wchar_t* encryption;     // MediaEncryptionParameters
        const wchar_t* security;       // SubscribeSecurity
        const wchar_t* serverVersion;  // SipProxyServerVersion
        const wchar_t* prefix;
    } cases[] = {
        {2, L"2", L"1,2", L"1", L"", L"sips:"},
        {2, L"2", L"1,2", L"2", L"", L"sips:"},
        {2, L"2", L"1,2", L"2", L"4.0", L"sip:"},
        {2, L"2", L"1,2", L"0", L"", L"sip:"},
        // Unencrypted media allowed: not SRTP-capable, whatever SubscribeSecurity says.
        {2, L"2", L"1,9", L"1", L"", L"sip:"},
        // Signalling configured other than TLS: not SRTP-capable.
        {2, L"1", L"1,2", L"1", L"", L"sip:"},
        // The adaptor's transport is not TLS.
        {0, L"2", L"1,2", L"1", L"", L"sip:"},
    };
    for (const auto& c : cases) {
        Set(Config::eSipSignalTransportType, c.signalling);
        Set(Config::eMediaEncryptionParameters, c.encryption);
        Set(Config::eSubscribeSecurity, c.security);
        Set(Config::eSipProxyServerVersion, c.serverVersion);
        CNQSIPAdaptor adaptor(nullptr, nullptr, 0);
        adaptor.GetUserInformation()->m_nTransportType = c.transport;
        EXPECT_EQ(S(adaptor.GetSubscribeURI()), c.prefix)
            << c.transport << " " << S(c.signalling) << " " << S(c.encryption) << " " << S(c.security);
    }
}

} // namespace
