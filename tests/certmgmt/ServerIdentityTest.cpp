// Server names against certificates: SIP servers by their exact name, whole-label wildcards in the
// label mode only, no parent-domain match, addresses only from iPAddress entries (IPv4 and IPv6),
// the common name only without DNS names, the on/off setting read at every check; the URL host and
// the proxy settings.

#include <gtest/gtest.h>

#include <atomic>

#include "../peers/tls/TlsTestSupport.h"
#include "ServerIdentity.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

TEST(ServerIdentityTest, NamesMatchExactlyOrThroughAWholeLeftLabel)
{
    struct Case {
        const char* expected;
        const char* certName;
        int label; // result in the label mode (0)
        int exact; // result in the mode for SIP servers (1)
    };
    const Case cases[] = {
        {"example.test", "example.test", 1, 1},
        {"example.test", "EXAMPLE.test", 1, 1},
        {"host.example.test", "example.test", 0, 0}, // a parent domain does not cover its hosts
        {"example.test", "host.example.test", 0, 0},
        {"example.test", "ample.test", 0, 0},
        {"host.example.test", "*.example.test", 1, 0}, // no wildcard for a SIP server
        {"a.b.example.test", "*.example.test", 0, 0},  // one label only
        {"example.test", "*.example.test", 0, 0},      // and never none
        {"example.test", "*.test", 0, 0},              // not over a top-level name
        {"host.example.test", "h*.example.test", 0, 0}, // no partial wildcards
        {"*.example.test", "*.example.test", 1, 1},     // the same text
        {"", "example.test", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " vs " + c.certName);
        EXPECT_EQ(IsMatchingDomain(c.expected, c.certName, 0), c.label);
        EXPECT_EQ(IsMatchingDomain(c.expected, c.certName, 1), c.exact);
    }
    EXPECT_EQ(IsSameName("*", "host"), 1);
    EXPECT_EQ(IsSameName("h*", "host"), 0);
    EXPECT_EQ(IsSameName("*", ""), 0);
}

TEST(ServerIdentityTest, CertificateNamesAndAddresses)
{
    Identity ca = MakeIdentity("CA", "", nullptr, true);
    Identity withSan = MakeIdentity("cn.example.test", "DNS:sip.example.test,IP:192.0.2.7,DNS:198.51.100.1,"
                                    "IP:2001:db8::7,DNS:127.1,DNS:2130706433,DNS:0x7f.1", &ca, false);
    Identity cnOnly = MakeIdentity("192.0.2.9", "", &ca, false);
    Identity cnShort = MakeIdentity("127.1", "", &ca, false);
    struct Case {
        X509* cert;
        const char* expected;
        int altName;
        int commonName;
    };
    const Case cases[] = {
        {withSan.cert, "sip.example.test", 1, 0},
        {withSan.cert, "192.0.2.7", 1, 0},          // iPAddress bytes
        {withSan.cert, "198.51.100.1", 0, 0},       // never an address from a dNSName
        {withSan.cert, "192.0.2.8", 0, 0},
        {withSan.cert, "2001:db8::7", 1, 0},        // IPv6 entries too
        {withSan.cert, "2001:DB8:0::7", 1, 0},
        {withSan.cert, "2001:db8::8", 0, 0},
        {withSan.cert, "::ffff:192.0.2.7", 0, 0},
        {withSan.cert, "127.0.0.1", 0, 0},          // 127.1, 2130706433, 0x7f.1 are names only
        {withSan.cert, "127.1", 1, 0},              // which match as the same text
        {withSan.cert, "cn.example.test", 0, 1},
        {cnOnly.cert, "192.0.2.9", 0, 0},           // no extension; no address from a common name
        {cnShort.cert, "127.0.0.1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(IsMatchingSubjectAltName(c.cert, c.expected, 1), c.altName);
        EXPECT_EQ(IsMatchingSubjectCN(c.cert, c.expected, 1), c.commonName);
    }

    // Only commonName attributes count, not "CN=" inside another attribute.
    Identity tricky = MakeIdentity("other.test", "", &ca, false);
    X509_NAME* subject = X509_get_subject_name(tricky.cert);
    X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN=host.test"), -1,
                               -1, 0);
    EXPECT_EQ(IsMatchingSubjectCN(tricky.cert, "host.test", 1), 0);
}

TEST(ServerIdentityTest, SwitchIsReadAtEveryCheck)
{
    // A connection without a peer certificate passes only while the check is off.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* connection = SSL_new(context);
    EXPECT_EQ(IsServerValid(nullptr, "x", 1), 0);
    std::atomic<int> setting{-1}; // unreadable: the check stays on
    cmt_SetTLSSrvrIDReader([&setting] { return setting.load(); });
    EXPECT_EQ(cmt_get_TLSSrvrID(0), 1);
    EXPECT_EQ(IsServerValid(connection, "x", 1), 0);
    setting = 0;
    EXPECT_EQ(IsServerValid(connection, "x", 1), 1);
    EXPECT_EQ(cmt_get_TLSSrvrID(0), 0);
    setting = 1;
    EXPECT_EQ(IsServerValid(connection, "x", 1), 0);
    cmt_SetTLSSrvrIDReader(nullptr);
    SSL_free(connection);
    SSL_CTX_free(context);
}

TEST(ServerIdentityTest, DomainHostAndProxySettings)
{
    EXPECT_EQ(cmt_get_SIPDomain(), nullptr);
    cmt_SetSIPDomainReader([](std::string& domain) {
        domain = std::string(100, 'd');
        return true;
    });
    ASSERT_NE(cmt_get_SIPDomain(), nullptr);
    EXPECT_EQ(std::strlen(cmt_get_SIPDomain()), 63u);
    cmt_SetSIPDomainReader(nullptr);

    char host[32];
    EXPECT_EQ(cmt_GetHostFromURL("http://ca.example.test/scep/pkiclient.exe", host, sizeof(host)), 0);
    EXPECT_STREQ(host, "ca.example.test");
    EXPECT_EQ(cmt_GetHostFromURL("http://ca.example.test:8080/x", host, sizeof(host)), 0);
    EXPECT_STREQ(host, "ca.example.test:8080");
    char exact[15];
    EXPECT_EQ(cmt_GetHostFromURL("http://ca.example.test/", exact, sizeof(exact)), -1); // no room for the NUL
    EXPECT_EQ(cmt_GetHostFromURL("no colon", host, sizeof(host)), -1);

    ASSERT_EQ(cmt_SetHTTPProxy("proxy.example.test:3128"), 0);
    EXPECT_EQ(cmt_SetHTTPProxy(""), -1);
    EXPECT_STREQ(cmt_GetHTTPProxy(), "proxy.example.test:3128");
    cmt_CleanupHTTPProxy();
    EXPECT_EQ(cmt_GetHTTPProxy(), nullptr);
    ASSERT_EQ(cmt_SetHTTPExceptionDomains("example.test"), 0);
    EXPECT_STREQ(cmt_GetHTTPExceptionDomains(), "example.test");
    cmt_CleanupHTTPExceptionDomains();
}
