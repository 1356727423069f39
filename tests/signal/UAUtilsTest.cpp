#include <gtest/gtest.h>

#include <string>

#include "SignalTestSupport.h"
#include "adaptor/signal/nqsip/UAUserInformation.h"
#include "adaptor/signal/nqsip/UAUtils.h"

namespace {

using signaltest::S;

struct SipUrlCase {
    const char* url;
    bool omitPort;
    const wchar_t* sipForm;      // GetURLFromSIPURL
    const wchar_t* prefixedForm; // GetURLFromPrefixedURL with parameters kept
};

TEST(UAUtilsTest, SipUrlFormsDropOrKeepPortAndParameters)
{
    const SipUrlCase cases[] = {
        {"sip:alice@host.example:5062;transport=tcp", false, L"alice@host.example:5062",
         L"alice@host.example:5062;transport=tcp"},
        {"sip:alice@host.example:5062;transport=tcp", true, L"alice@host.example",
         L"alice@host.example:5062;transport=tcp"},
        {"sip:host.example:5070", false, L"host.example:5070", L"host.example:5070"},
        {"sip:host.example:5070", true, L"host.example", L"host.example:5070"},
        {"sips:bob@10.0.0.1;lr", false, L"bob@10.0.0.1", L"bob@10.0.0.1;lr"},
        {"sip:host.example;maddr=1.2.3.4", false, L"host.example", L"host.example;maddr=1.2.3.4"},
        {"", false, L"", L""},
        {"sip:alice@", false, L"", L""},
    };
    for (const SipUrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(S(GetURLFromSIPURL(NQSIP::CStr(c.url), c.omitPort)), c.sipForm);
        Utils::CStringW wide;
        wide = c.url;
        EXPECT_EQ(S(GetURLFromPrefixedURL(wide, true)), c.prefixedForm);
    }
    Utils::CStringW withParams(L"sip:alice@host.example:5062;transport=tcp");
    EXPECT_EQ(S(GetURLFromPrefixedURL(withParams, false)), L"alice@host.example:5062");
}

TEST(UAUtilsTest, OverlongUrlIsRefusedNotCut)
{
    std::string user(3000, 'u');
    std::string url = "sip:" + user + "@host.example";
    EXPECT_TRUE(GetURLFromSIPURL(NQSIP::CStr(url.c_str()), false).IsEmpty());
    Utils::CStringW wide;
    wide = url.c_str();
    EXPECT_TRUE(GetURLFromPrefixedURL(wide, true).IsEmpty());
}

TEST(UAUtilsTest, TelPrefixSchemeAndCString)
{
    NQSIP::CStr tel("tel:+4930123");
    EXPECT_EQ(S(GetURLFromTELURL(tel)), L"+4930123");
    NQSIP::CStr noTel("sip:+4930123@x");
    EXPECT_TRUE(GetURLFromTELURL(noTel).IsEmpty());

    struct {
        const char* url;
        int kind;
    } kinds[] = {{"sip:a@b", 1}, {"a@b", 1}, {"sips:a@b", 2}, {"http://x", 3}, {"tel:123", 4},
                 {"vorkl:x", 5}, {"mailto:a@b", 6}, {"https://x", 7}, {"", 0}};
    for (auto& k : kinds) {
        NQSIP::CStr text(k.url);
        EXPECT_EQ(GetTypeFromURL(text), k.kind) << k.url;
    }
    EXPECT_EQ(S(GetURLPrefix(Utils::CStringW(L"sip:a@b"))), L"sip");
    EXPECT_TRUE(GetURLPrefix(Utils::CStringW(L"a@b")).IsEmpty());
    // A colon of a port is no scheme: such a target still needs the SIP prefix.
    const struct {
        const wchar_t* url;
        bool scheme;
    } schemes[] = {{L"sip:a@b", true},     {L"sips:a@b:5061", true}, {L"tel:+123", true}, {L"a@b", false},
                   {L"bob@host:5070", false}, {L"host:5070", true},  {L"1host:5070", false}, {L":x", false},
                   {L"", false}};
    for (auto& c : schemes)
        EXPECT_EQ(HasURLScheme(Utils::CStringW(c.url)), c.scheme) << c.url;
    NQSIP::CStr bytes("abc\xe9");
    Utils::CStringW widened = GetCString(bytes);
    ASSERT_EQ(widened.GetLength(), 4);
    EXPECT_EQ(widened[3], L'\xe9');
}

TEST(UAUtilsTest, InfoBodyTypesBothWays)
{
    struct {
        etInfoDataType type;
        int result;
        const char* text;
    } forward[] = {{eInfoDataTypeMediaControl, 0, "application/media_control+xml"},
                   {eInfoDataTypeTorvix, 0, "application/torvix+xml"},
                   {eInfoDataTypeVorkl, 0, "application/vorkl"},
                   {eInfoDataTypeUnknown, 1, "unchanged"},
                   {etInfoDataType(9), 1, "unchanged"}};
    for (auto& f : forward) {
        Utils::CStringA text("unchanged");
        EXPECT_EQ(GetInfoTypeStringFromEnum(f.type, text), f.result);
        EXPECT_STREQ(text.GetBuffer(), f.text);
    }
    struct {
        const char* text;
        etInfoDataType type;
    } backward[] = {{" application/vorkl ", eInfoDataTypeVorkl},
                    {"application/media_control+xml", eInfoDataTypeMediaControl},
                    {"application/torvix+xml", eInfoDataTypeUnknown},
                    {"", eInfoDataTypeUnknown}};
    for (auto& b : backward) {
        Utils::CStringA text(b.text);
        EXPECT_EQ(GetInfoTypeEnumFromString(text), b.type) << b.text;
    }
}

TEST(UAUtilsTest, AcceptPreferenceRecordIsRebuiltEachCall)
{
    CUAPreferenceHeaders headers;
    sLMPreferenceHeaderData* empty = headers.GetUAFormatAcceptHeaderData();
    EXPECT_EQ(empty->count, 0);
    EXPECT_EQ(empty->entries, nullptr);

    headers.AddAcceptHeaderValue(CUAPreferenceHeaders::eAcceptMultipartRelated);
    headers.AddAcceptHeaderValue(CUAPreferenceHeaders::eAcceptRlmiXml);
    headers.AddAcceptHeaderValue(CUAPreferenceHeaders::eAcceptPidfXml);
    sLMPreferenceHeaderData* first = headers.GetUAFormatAcceptHeaderData();
    ASSERT_EQ(first->count, 3);
    const int expected[] = {20, 21, 11};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first->entries[i].kind, 2);
        EXPECT_EQ(first->entries[i].value, expected[i]);
        EXPECT_EQ(first->entries[i].unused1, 0);
        EXPECT_EQ(first->entries[i].unused2, 0);
    }
    // A second call frees the first array (the sanitizer build sees a leak or double free).
    headers.AddAcceptHeaderValue(CUAPreferenceHeaders::eAcceptXpidfXml);
    sLMPreferenceHeaderData* second = headers.GetUAFormatAcceptHeaderData();
    ASSERT_EQ(second->count, 4);
    EXPECT_EQ(second->entries[3].value, 10);
}

// ---- user and server information ----

CUAUserInformation& Prepared(CUAUserInformation& info, const wchar_t* server, int transport, const wchar_t* user)
{
    info.m_ConfigData.m_nTransport = transport;
    info.m_ConfigData.m_Servers.Add(Utils::CTransportAddress(Utils::CStringW(server)));
    Utils::CAccount account;
    account.m_strUserName = user;
    account.m_strPassword = L"secret";
    account.m_strDisplayName = L"Alice";
    info.SetAccountInfo(account);
    info.m_nSipPort = 5060;
    info.m_nSecureSipPort = 5061;
    return info;
}

TEST(UAUserInformationTest, TransportAndDefaultPortFromConfiguredAddress)
{
    struct {
        int transport;
        const wchar_t* server;
        int lineTransport;
        int serverPort;
        unsigned short rangeLow;
    } cases[] = {
        {3, L"10.1.2.3", 515, 5061, 5061}, // any becomes TLS
        {2, L"10.1.2.3", 515, 5061, 5061},
        {1, L"10.1.2.3", 313, 5060, 5060},
        {0, L"10.1.2.3:5080", 414, 5080, 5060},
    };
    for (auto& c : cases) {
        CUAUserInformation info;
        Prepared(info, c.server, c.transport, L"alice");
        info.m_SigPortRange = Utils::CPortRange(1024, 65535);
        ASSERT_TRUE(info.FindNextAvailableServer());
        info.PrepareTransportInformation();
        EXPECT_EQ(info.m_nLineTransport, c.lineTransport) << c.transport;
        EXPECT_EQ(info.GetCurrentServerAddress().GetPort(), c.serverPort) << c.transport;
        EXPECT_EQ(info.m_SigPortRange.GetLowPort(), c.rangeLow) << c.transport;
        EXPECT_TRUE(info.m_DNSPreferredServerList.IsEmpty());
    }
    // A narrowed range is kept as configured.
    CUAUserInformation narrowed;
    Prepared(narrowed, L"10.1.2.3", 1, L"alice");
    narrowed.m_SigPortRange = Utils::CPortRange(20000, 20100);
    ASSERT_TRUE(narrowed.FindNextAvailableServer());
    narrowed.PrepareTransportInformation();
    EXPECT_EQ(narrowed.m_SigPortRange.GetLowPort(), 20000);
}

TEST(UAUserInformationTest, HostNameWithoutDnsServerFailsAndKeepsServer)
{
    CUAUserInformation info;
    Prepared(info, L"proxy.example.invalid", 1, L"alice");
    EXPECT_FALSE(info.FindNextAvailableServer());
    EXPECT_TRUE(info.GetCurrentServerAddress().GetAddress().IsEmpty());
    CUAUserInformation none;
    EXPECT_FALSE(none.FindNextAvailableServer());
}

TEST(UAUserInformationTest, IdentitiesFromUserWithoutDomain)
{
    CUAUserInformation info;
    Prepared(info, L"10.1.2.3", 1, L"alice");
    ASSERT_TRUE(info.FindNextAvailableServer());
    info.PrepareTransportInformation();
    info.SetSIPPrefix();
    EXPECT_EQ(S(info.m_sSIPPrefix), L"sip:");
    info.SetVirtualLocalAddress(L"192.168.1.20");
    info.PrepareSIPInformation();
    EXPECT_EQ(S(info.m_Account.m_strUserName), L"sip:alice@10.1.2.3");
    EXPECT_EQ(S(info.m_sLineSetURI), L"sip:alice@192.168.1.20");
    EXPECT_STREQ(info.m_sLineSetName.GetBuffer(), "sip:alice@192.168.1.20");
    EXPECT_STREQ(info.m_sAnonymousLineSetName.GetBuffer(), "sip:anonymous@192.168.1.20");
    EXPECT_EQ(S(info.m_sAnonymousUserURI), L"sip:anonymous@10.1.2.3");
    EXPECT_EQ(S(info.m_sContactAddress), L"alice@192.168.1.20");
    EXPECT_STREQ(info.m_sLineSetAddress.GetBuffer(), "192.168.1.20");
    EXPECT_STREQ(info.m_sPassword.GetBuffer(), "secret");

    // With a domain the prefix goes in front; the proxy domain is the user's domain.
    CUAUserInformation withDomain;
    Prepared(withDomain, L"10.1.2.3", 1, L"bob@corp.example");
    ASSERT_TRUE(withDomain.FindNextAvailableServer());
    withDomain.SetVirtualLocalAddress(L"192.168.1.20");
    withDomain.PrepareSIPInformation();
    EXPECT_EQ(S(withDomain.m_Account.m_strUserName), L"sip:bob@corp.example");
    EXPECT_EQ(S(withDomain.m_sProxyDomain), L"corp.example");

    // Secure media alone keeps "sip:" while the configuration does not enforce SIPS.
    CUAUserInformation secure;
    secure.m_ConfigData.m_bSecureMedia = true;
    secure.SetSIPPrefix();
    EXPECT_EQ(S(secure.m_sSIPPrefix), L"sip:");
}

TEST(UAUserInformationTest, TransportAddressText)
{
    CUATransportAddress address{Utils::CStringW(L"10.0.0.5"), 5060};
    EXPECT_EQ(S(GetTransportAddress(address)), L"10.0.0.5:5060");
    address.port = 0;
    EXPECT_EQ(S(GetTransportAddress(address)), L"10.0.0.5");
}

} // namespace
