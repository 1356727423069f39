// Contact, route set, transfer and reliable-provisional headers of a message.
#include <gtest/gtest.h>

#include <string>

#include "SipTextSupport.h"
#include "StringSupport.h"

using nqsiptest::Has;
using nqsiptest::MessageText;
using nqsiptest::S;
using nqsiptest::ParseSip;

namespace {

std::unique_ptr<CSipMessage> Fresh() {
    auto m = std::make_unique<CSipMessage>();
    m->CreateRequest("INVITE", "sip:b@x", "c1", "sip:a@x", "sip:b@x", "10.0.0.1", 0, 414, 1);
    return m;
}
} // namespace

TEST(DialogHeaders, ContactParameters) {
    auto m = Fresh();
    m->SetContactInfo(0, "sip:alice@10.0.0.1", 5060, 414);
    EXPECT_TRUE(Has(MessageText(*m), "Contact: <sip:alice@10.0.0.1;transport=udp>")) << MessageText(*m);
    m->SetContactInfo(0, "sip:alice@10.0.0.1", 5070, 313);
    EXPECT_TRUE(Has(MessageText(*m), "<sip:alice@10.0.0.1:5070;transport=tcp>")) << MessageText(*m);
    EXPECT_EQ(m->GetHeaderCount(LMHDR_CONTACT), 1);

    EXPECT_EQ(m->SetContactExpirationAndQ(0, 3600, ""), 1);
    EXPECT_EQ(m->SetContactRawParam(0, "isfocus=1"), 0);
    EXPECT_EQ(m->SetContactRawParam(0, "reg-id=1"), 1);
    EXPECT_EQ(m->SetContactRawParam(0, "reg-id=2"), 1);  // replaces
    EXPECT_EQ(m->SetContactRawParam(0, "isfocus"), 1);
    EXPECT_EQ(m->SetContactRawParam(3, "isfocus"), 0);
    std::string t = MessageText(*m);
    EXPECT_TRUE(Has(t, "expires=3600")) << t;
    EXPECT_FALSE(Has(t, ";q=")) << t;
    EXPECT_TRUE(Has(t, "isfocus")) << t;
    EXPECT_TRUE(Has(t, "reg-id=2")) << t;
    EXPECT_FALSE(Has(t, "reg-id=1")) << t;

    m->AddDisplayNameToContactHeader("Conf Room");
    NQSIP::CStr name;
    m->GetDisplayNameFromContactHeader(name);
    EXPECT_EQ(S(name), "Conf Room");
    m->RemoveContactInfo();
    EXPECT_EQ(m->GetHeaderCount(LMHDR_CONTACT), 0);
}

TEST(DialogHeaders, RouteSetFromRecordRoute) {
    // A response with Record-Route A then B, B loose: sending reverses them.
    auto response = ParseSip("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                             "To: <sip:b@x>;tag=2\nCall-ID: c\nCSeq: 1 INVITE\nRecord-Route: <sip:a.example>\n"
                             "Record-Route: <sip:b.example;lr>\nContact: <sip:bob@10.0.0.9:5070>\nContent-Length: 0\n\n");
    ASSERT_TRUE(response);
    EXPECT_FALSE(response->IsLooseRoutingRoute(1));
    EXPECT_TRUE(response->IsLooseRoutingRoute(0));
    auto ack = Fresh();
    ack->SetRouteFromRecordRoute(response.get(), 0);
    ASSERT_EQ(ack->GetHeaderCount(LMHDR_ROUTE), 2);
    CSipAddress r;
    ack->GetURLFromHeader(LMHDR_ROUTE, 0, r);
    EXPECT_STREQ(r.GetHost(), "b.example");
    ack->GetURLFromHeader(LMHDR_ROUTE, 1, r);
    EXPECT_STREQ(r.GetHost(), "a.example");
    ack->GetURLFromHeader(LMHDR_REQUEST_URI, 0, r);
    EXPECT_STREQ(r.GetUser(), "bob");
    EXPECT_EQ(r.GetPort(), 5070);

    // Strict first hop: the Contact goes last, the first Record-Route becomes the target.
    auto strict = Fresh();
    strict->SetRouteFromRecordRoute(response.get(), 1);
    ASSERT_EQ(strict->GetHeaderCount(LMHDR_ROUTE), 2);
    strict->GetURLFromHeader(LMHDR_REQUEST_URI, 0, r);
    EXPECT_STREQ(r.GetHost(), "10.0.0.9");
    strict->GetURLFromHeader(LMHDR_ROUTE, 0, r);
    EXPECT_STREQ(r.GetHost(), "a.example");

    // No Record-Route: no Route, the target is the Contact.
    auto plain = ParseSip("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                          "To: <sip:b@x>;tag=2\nCall-ID: c\nCSeq: 1 INVITE\nContact: <sip:bob@10.0.0.9>\n"
                          "Content-Length: 0\n\n");
    auto bye = Fresh();
    bye->SetRouteFromRecordRoute(plain.get(), 0);
    EXPECT_EQ(bye->GetHeaderCount(LMHDR_ROUTE), 0);
    bye->GetURLFromHeader(LMHDR_REQUEST_URI, 0, r);
    EXPECT_STREQ(r.GetHost(), "10.0.0.9");

    auto routed = Fresh();
    char host[] = "proxy.example";
    routed->AddRoute(host, 5080, 313, true, true, 0);
    std::string t = MessageText(*routed);
    EXPECT_TRUE(Has(t, "Route: <sip:proxy.example:5080;transport=tcp;lr;phase=endpoint>")) << t;
    routed->SetRecordRouteInfo(0, "rr.example", 0, 414, 1, "10.1.1.1");
    t = MessageText(*routed);
    EXPECT_TRUE(Has(t, "Record-Route: <sip:rr.example;transport=udp;lr;maddr=10.1.1.1>")) << t;
    unsigned n = 9;
    EXPECT_EQ(routed->GetNumRecordRoute(&n), 1);
    EXPECT_EQ(n, 1u);
}

// A transfer target is written whole: port, every URI parameter and escaped headers, and it
// reads back with its port and parameters.
TEST(DialogHeaders, ReferToKeepsTheWholeTarget) {
    struct {
        const char* uri;
        const char* embedded;
        const char* written;
    } cases[] = {
        {"sip:bob@conf.example;method=BYE", nullptr, "Refer-To: <sip:bob@conf.example;method=BYE>"},
        {"sip:carol@10.0.0.5:5070", nullptr, "Refer-To: <sip:carol@10.0.0.5:5070>"},
        {"sip:carol@10.0.0.5:5060", nullptr, "Refer-To: <sip:carol@10.0.0.5:5060>"},
        {"sip:carol@pbx.example;transport=tcp", nullptr, "Refer-To: <sip:carol@pbx.example;transport=tcp>"},
        {"sip:+15551234@gw.example;user=phone", nullptr, "Refer-To: <sip:+15551234@gw.example;user=phone>"},
        {"sip:carol@pbx.example;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", nullptr,
         "Refer-To: <sip:carol@pbx.example;gr=urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>"},
        {"sips:carol@pbx.example:5061;ob", nullptr, "Refer-To: <sips:carol@pbx.example:5061;ob>"},
        {"sip:carol@pbx.example?Replaces=a%40b%3Bto-tag%3D1%3Bfrom-tag%3D2", nullptr,
         "Refer-To: <sip:carol@pbx.example?Replaces=a%40b%3Bto-tag%3D1%3Bfrom-tag%3D2>"},
        {"sip:carol@pbx.example?Subject=x", "Replaces=a%40b", "Refer-To: <sip:carol@pbx.example?Subject=x&Replaces=a%40b>"},
        {"carol@pbx.example", nullptr, "Refer-To: <sip:carol@pbx.example>"},
        // UTF-8 goes escaped, as a URI carries it.
        {"sip:j\xc3\xb6rg@pbx.example", nullptr, "Refer-To: <sip:j%C3%B6rg@pbx.example>"},
    };
    for (const auto& c : cases) {
        auto m = Fresh();
        ASSERT_EQ(c.embedded ? m->SetReferToInfoWithReplaces(c.uri, c.embedded + 9) : m->SetReferToInfo(c.uri), 1)
            << c.uri;
        EXPECT_TRUE(Has(MessageText(*m), c.written)) << c.uri << "\n" << MessageText(*m);
    }
    auto m = Fresh();
    ASSERT_EQ(m->SetReferToInfo("sip:carol@10.0.0.5:5070;transport=tcp;user=phone;method=BYE"), 1);
    CSipAddress read;
    ASSERT_EQ(m->GetURLFromHeader(LMHDR_REFER_TO, 0, read), 1);
    EXPECT_EQ(read.GetPort(), 5070);
    NQSIP::CStr value;
    EXPECT_EQ(read.GetParam("transport", value), 1);
    EXPECT_EQ(S(value), "tcp");
    EXPECT_EQ(read.GetParam("user", value), 1);
    EXPECT_EQ(S(value), "phone");
    // Method names are case-sensitive.
    EXPECT_EQ(read.GetParam("method", value), 1);
    EXPECT_EQ(S(value), "BYE");
}

TEST(DialogHeaders, TransferAndReliableProvisionals) {
    auto m = Fresh();
    EXPECT_EQ(m->SetReferToInfoWithReplaces("sip:carol@c.example;x=1", "id%40h%3Bto-tag%3D1%3Bfrom-tag%3D2"), 1);
    std::string t = MessageText(*m);
    EXPECT_TRUE(Has(t, "Refer-To: <sip:carol@c.example;x=1?Replaces=id%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>")) << t;
    auto j = Fresh();
    j->SetReferToInfoWithJoin("sip:carol@c.example", "id%40h");
    EXPECT_TRUE(Has(MessageText(*j), "?join=id%40h")) << MessageText(*j);
    EXPECT_EQ(m->SetReferToInfo(""), 0);
    EXPECT_EQ(m->SetReferredByInfo("sip:alice@a.example"), 1);
    EXPECT_TRUE(Has(MessageText(*m), "Referred-By: <sip:alice@a.example>")) << MessageText(*m);

    EXPECT_EQ(m->SetReplacesInfo("id@h", "t1", ""), 0);
    EXPECT_EQ(m->SetReplacesInfo("id@h", "t1", "f1"), 1);
    NQSIP::CStr callId, toTag, fromTag;
    ASSERT_EQ(m->GetReplacesInfo(callId, toTag, fromTag), 1);
    EXPECT_EQ(S(callId), "id@h");
    EXPECT_EQ(S(toTag), "t1");
    EXPECT_EQ(S(fromTag), "f1");
    EXPECT_EQ(m->SetJoinInfo("id@h", "", ""), 1);
    EXPECT_TRUE(Has(MessageText(*m), "Join: id@h")) << MessageText(*m);

    m->AddDisplayNameToFromHeader("Alice A");
    NQSIP::CStr name;
    m->GetDisplayNameFromFromHeader(name);
    EXPECT_EQ(S(name), "Alice A");
    EXPECT_TRUE(Has(MessageText(*m), "From: \"Alice A\" <sip:a@x>")) << MessageText(*m);

    EXPECT_EQ(m->GetRSeqNum(), -1);
    EXPECT_EQ(m->CreateRSeqHeader(1), 1);
    EXPECT_EQ(m->GetRSeqNum(), 1);
    EXPECT_EQ(m->CreateRAckHeader(10, 1, "INVITE"), 1);
    EXPECT_EQ(m->GetRAckSeqNum(), 10);
    EXPECT_EQ(m->GetRAckRespNum(), 1);
    EXPECT_TRUE(Has(MessageText(*m), "RAck: 1 10 INVITE")) << MessageText(*m);

    EXPECT_FALSE(m->IsRequireValue("100rel"));
    m->SetRequireValues("100rel");
    EXPECT_TRUE(m->IsRequireValue("100rel"));
    m->SetSupportedValues("100rel");
    m->SetSupportedValues("");  // an existing Supported header is left alone
    EXPECT_TRUE(m->IsSupportedValue("100rel"));
    EXPECT_FALSE(m->IsSupportedValue(""));
    CSipMessage empty;
    EXPECT_EQ(empty.CreateRSeqHeader(1), -1);
    EXPECT_EQ(empty.GetRAckSeqNum(), -1);
}
