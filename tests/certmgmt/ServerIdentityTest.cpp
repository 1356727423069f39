// Server names against certificates: exact names, whole-label wildcards, no parent-domain match,
// addresses in subjectAltName and common name, the common name only without DNS names; the URL
// host and the proxy settings.

#include <gtest/gtest.h>

#include "../peers/tls/TlsTestSupport.h"
#include "ServerIdentity.h"

using TlsTest::Identity;
using TlsTest::MakeIdentity;

TEST(ServerIdentityTest, NamesMatchExactlyOrThroughAWholeLeftLabel)
{
    struct Case {
        const char* expected;
        const char* certName;
        int match;
    };
    const Case cases[] = {
        {"example.test", "example.test", 1},
        {"example.test", "EXAMPLE.test", 1},
        {"host.example.test", "example.test", 0}, // a parent domain does not cover its hosts
        {"example.test", "host.example.test", 0},
        {"example.test", "ample.test", 0},
        {"host.example.test", "*.example.test", 1},
        {"a.b.example.test", "*.example.test", 0}, // one label only
        {"example.test", "*.example.test", 0},     // and never none
        {"example.test", "*.test", 0},             // not over a top-level name
        {"host.example.test", "h*.example.test", 0}, // no partial wildcards
        {"*.example.test", "*.example.test", 1},     // the same text
        {"", "example.test", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected) + " vs " + c.certName);
        for (int mode : {0, 1})
            EXPECT_EQ(IsMatchingDomain(c.expected, c.certName, mode), c.match);
    }
    EXPECT_EQ(IsSameName("*", "host"), 1);
    EXPECT_EQ(IsSameName("h*", "host"), 0);
    EXPECT_EQ(IsSameName("*", ""), 0);
}

TEST(ServerIdentityTest, CertificateNamesAndAddresses)
{
    Identity ca = MakeIdentity("CA", "", nullptr, true);
    Identity withSan = MakeIdentity("cn.example.test", "DNS:sip.example.test,IP:192.0.2.7,DNS:198.51.100.1", &ca, false);
    Identity cnOnly = MakeIdentity("192.0.2.9", "", &ca, false);
    EXPECT_EQ(IsMatchingSubjectAltName(withSan.cert, "sip.example.test", 1), 1);
    EXPECT_EQ(IsMatchingSubjectAltName(withSan.cert, "192.0.2.7", 1), 1);     // iPAddress bytes
    EXPECT_EQ(IsMatchingSubjectAltName(withSan.cert, "198.51.100.1", 1), 1);  // address as dNSName text
    EXPECT_EQ(IsMatchingSubjectAltName(withSan.cert, "192.0.2.8", 1), 0);
    EXPECT_EQ(IsMatchingSubjectAltName(cnOnly.cert, "192.0.2.9", 1), 0);      // no extension
    EXPECT_EQ(IsMatchingSubjectCN(cnOnly.cert, "192.0.2.9", 1), 1);
    EXPECT_EQ(IsMatchingSubjectCN(withSan.cert, "cn.example.test", 1), 1);
    EXPECT_EQ(IsMatchingSubjectCN(withSan.cert, "192.0.2.7", 1), 0);

    // Only commonName attributes count, not "CN=" inside another attribute.
    Identity tricky = MakeIdentity("other.test", "", &ca, false);
    X509_NAME* subject = X509_get_subject_name(tricky.cert);
    X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN=host.test"), -1,
                               -1, 0);
    EXPECT_EQ(IsMatchingSubjectCN(tricky.cert, "host.test", 1), 0);

    EXPECT_EQ(IsServerValid(nullptr, "x", 1), 0);
    cmt_SetTLSSrvrIDReader([] { return -1; }); // unreadable: the check stays on
    EXPECT_EQ(cmt_get_TLSSrvrID(0), 1);
    cmt_SetTLSSrvrIDReader([] { return 0; });
    EXPECT_EQ(cmt_get_TLSSrvrID(1), 0);
    cmt_SetTLSSrvrIDReader(nullptr);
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
