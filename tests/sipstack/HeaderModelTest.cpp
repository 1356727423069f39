// The header model, Via and the sequence headers, parsed from values inside a store.
#include <gtest/gtest.h>

#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/headers/Header.h"
#include "com/kelvane/sip/headers/SequenceHeaders.h"
#include "com/kelvane/sip/headers/ViaHeader.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using siptest::text;
using siptest::StorePtr;

namespace {
StorePtr makeStore(long aBuffer = 8192) { return StorePtr(RStore::Create(aBuffer, 77, 4)); }

template <class T>
T* parseInto(RStore* aStore, Header::Type aType, char const* aValue, int* aResult) {
    T* h = aStore->AllocateItem<T>(aType);
    Parser p(aValue);
    *aResult = h->Parse(p);
    return h;
}
std::string buildHeader(Header& h) {
    Builder b;
    h.Build(b);
    return text(b);
}
} // namespace

TEST(HeaderTable, NamesTypesAndCompactForms) {
    Header::createMap();
    struct Case {
        char const* name;
        int type;
    } cases[] = {{"via", 6},      {"v", 6},   {"from", 1},  {"f", 1},    {"call-id", 3}, {"i", 3},
                 {"cseq", 4},     {"ap-loc", 73}, {"l", 16}, {"content-type", 15}, {"b", 63},
                 {"VIA", 0},      {"x-unknown", 0}, {"", 0}};
    for (auto const& c : cases) EXPECT_EQ((int)Header::toType(c.name), c.type) << c.name;
    FastHashBuffer scanned("Via");
    EXPECT_EQ((int)Header::toType(&scanned), 6);
    long names = 0;
    for (auto const& n : Header::sHeaderName) names += (n.mLongName && *n.mLongName) + (n.mCompactName && *n.mCompactName);
    EXPECT_EQ(Header::sMap.load()->getCount(), names);
    EXPECT_TRUE(Header::getLongName(0).isNull());
    EXPECT_STREQ(Header::getLongName(74).toString(), "");
    EXPECT_STREQ(Header::getLongName(Header::WWW_AUTHENTICATE).toString(), "www-authenticate");
    EXPECT_STREQ(Header::getWrittenName(Header::CALL_ID), "Call-ID");
    for (int i = 0; i < Header::TYPE_COUNT; ++i) EXPECT_EQ(Header::sHeaderName[i].mType, i);
}

TEST(Via, ParseFieldsAndRebuild) {
    auto s = makeStore();
    int r = 0;
    auto* v = parseInto<ViaHeader>(s.get(), Header::VIA,
                                   "SIP / 2.0 / tls client.atlanta.example.com:5061;branch=z9hG4bK74bf9;rport;"
                                   "received=192.0.2.101;ttlx=1",
                                   &r);
    ASSERT_EQ(r, 1);
    EXPECT_EQ((int)v->getTransport(), (int)Transport::TLS);
    EXPECT_EQ(v->getPort(), 5061);
    EXPECT_STREQ(v->getHost(), "client.atlanta.example.com");
    EXPECT_STREQ(v->getBranch(), "z9hG4bK74bf9");
    EXPECT_STREQ(v->getReceived(), "192.0.2.101");
    EXPECT_EQ(v->getRport(), 0u);
    EXPECT_EQ(v->getTtl(), 0u);
    EXPECT_STREQ(v->getParameter("ttlx"), "1");
    EXPECT_EQ(buildHeader(*v),
              "Via: SIP/2.0/TLS client.atlanta.example.com:5061;branch=z9hG4bK74bf9;received=192.0.2.101;rport;ttlx=1\r\n");
}

TEST(Via, CommaListMakesHeadersInOrder) {
    auto s = makeStore();
    int r = 0;
    parseInto<ViaHeader>(s.get(), Header::VIA,
                         "SIP/2.0/UDP a.example;branch=z9hG4bK1, SIP/2.0/TCP b.example:5070;branch=z9hG4bK2;ttl=3;alias",
                         &r);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(s->ItemInstanceCount(Header::VIA), 2);
    auto* first = static_cast<ViaHeader*>(s->Item(Header::VIA, 0));
    auto* second = static_cast<ViaHeader*>(s->Item(Header::VIA, 1));
    EXPECT_STREQ(first->getBranch(), "z9hG4bK1");
    EXPECT_STREQ(second->getBranch(), "z9hG4bK2");
    EXPECT_EQ(buildHeader(*second), "Via: SIP/2.0/TCP b.example:5070;ttl=3;alias;branch=z9hG4bK2\r\n");
}

TEST(Via, LongCommaListIsIterativeAndBounded) {
    auto s = makeStore(64);
    s->setNoGrow(false);
    std::string value = "SIP/2.0/UDP h";
    for (int i = 0; i < 20000; ++i) value += ",SIP/2.0/UDP h";
    int r = 0;
    parseInto<ViaHeader>(s.get(), Header::VIA, value.c_str(), &r);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s->ItemInstanceCount(Header::VIA), 20001);
}

TEST(Via, Errors) {
    siptest::LogCapture log;
    struct Case {
        char const* in;
        int result;
        char const* message;
    } cases[] = {
        {"SIP 2.0/UDP h", 0, "Expected '/' after SIP"},
        {"SIP/ /UDP h", 0, "Expected version number to follow '/'"},
        {"SIP/2.0 UDP h", 0, "Expected version number to follow '/'"},
        {"SIP/2.0/XYZ h;branch=1", 1, "Expected known transport"},
        {"SIP/2.0/UDP h:99999", 0, nullptr},
        {"SIP/2.0/UDP h;rport=4294967296", 0, nullptr},
        {";branch=only-params", 1, nullptr},
    };
    for (auto const& c : cases) {
        auto s = makeStore();
        int r = 0;
        parseInto<ViaHeader>(s.get(), Header::VIA, c.in, &r);
        EXPECT_EQ(r, c.result) << c.in;
        if (c.message) {
        EXPECT_TRUE(log.contains(c.message)) << c.in;
    }
    }
}

TEST(Via, SetBranchReusesBytesAndCopyMovesStore) {
    auto s = makeStore();
    auto* v = s->AllocateItem<ViaHeader>(Header::VIA);
    NetAddress sentBy("pc33.atlanta.example.com", 5060, Transport(Transport::UDP), nullptr);
    v->setSentBy(sentBy);
    v->setBranch("z9hG4bK-aaaa");
    char const* first = v->getBranch();
    long used = s->getLength();
    v->setBranch("z9hG4bK-bbbb");
    EXPECT_EQ((char const*)v->getBranch(), first);
    EXPECT_EQ(s->getLength(), used);
    v->setBranch(nullptr);
    EXPECT_STREQ(v->getBranch(), "z9hG4bK-bbbb");
    v->setBranch("longer-branch-value");
    EXPECT_NE((char const*)v->getBranch(), first);

    auto other = makeStore();
    auto* c = other->AllocateItem<ViaHeader>(Header::VIA);
    ASSERT_EQ(c->Copy(v), 1);
    EXPECT_TRUE(other->isInBuffer(c->getHost().toString()));
    EXPECT_TRUE(other->isInBuffer(c->getBranch().toString()));
    EXPECT_EQ(c->getSentBy().getStore(), static_cast<RStoreBase*>(other.get()));
    EXPECT_EQ(buildHeader(*c), "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=longer-branch-value\r\n");
    EXPECT_EQ(c->getMessage(), other.get());

    auto tiny = StorePtr(RStore::Create(sizeof(ViaHeader) + 16, 77, 4));
    auto* t = tiny->AllocateItem<ViaHeader>(Header::VIA);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->Copy(v), 0);  // store nearly full: partly copied, reported
}

TEST(SequenceHeaders, ParseAndRebuild) {
    struct Case {
        Header::Type type;
        char const* in;
        int result;
        char const* out;
    } cases[] = {
        {Header::CSEQ, "4294967295 INVITE", 1, "CSeq: 4294967295 INVITE\r\n"},
        {Header::CSEQ, "4294967296 INVITE", 0, nullptr},
        {Header::CSEQ, "1 FOO", 1, "CSeq: 1 FOO\r\n"},
        {Header::CSEQ, "1 invite", 1, "CSeq: 1 invite\r\n"},
        {Header::CSEQ, "1 INVITEX", 1, "CSeq: 1 INVITEX\r\n"},
        {Header::CSEQ, "1 ", 0, nullptr},
        {Header::RACK, "1 314 INVITE", 1, "RAck: 1 314 INVITE\r\n"},
        {Header::MAX_FORWARDS, "seventy", 1, "Max-Forwards: 0\r\n"},
        {Header::MAX_FORWARDS, "70", 1, "Max-Forwards: 70\r\n"},
        {Header::MAX_FORWARDS, "99999999999", 0, nullptr},
        {Header::RSEQ, "988789", 1, "RSeq: 988789\r\n"},
        {Header::CALL_ID, "a84b4c76e66710@pc33.atlanta.example.com", 1,
         "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"},
        {Header::CALL_ID, "", 0, nullptr},
    };
    for (auto const& c : cases) {
        auto s = makeStore();
        int r = 0;
        Header* h = nullptr;
        switch (c.type) {
        case Header::CSEQ: h = parseInto<CSeqHeader>(s.get(), c.type, c.in, &r); break;
        case Header::RACK: h = parseInto<RAckHeader>(s.get(), c.type, c.in, &r); break;
        case Header::MAX_FORWARDS: h = parseInto<MaxForwardsHeader>(s.get(), c.type, c.in, &r); break;
        case Header::RSEQ: h = parseInto<RSeqHeader>(s.get(), c.type, c.in, &r); break;
        default: h = parseInto<CallIdHeader>(s.get(), c.type, c.in, &r); break;
        }
        EXPECT_EQ(r, c.result) << c.in;
        if (c.out) {
        EXPECT_EQ(buildHeader(*h), c.out) << c.in;
    }
    }
    auto s = makeStore();
    int r = 0;
    auto* rack = parseInto<RAckHeader>(s.get(), Header::RACK, "1 314 INVITE", &r);
    EXPECT_EQ(rack->getResponseNum(), 1u);
    EXPECT_EQ(rack->getCSeqNumber(), 314u);
    EXPECT_EQ((int)rack->getMethod(), (int)Method::INVITE);
    auto* cseq = s->AllocateItem<CSeqHeader>(Header::CSEQ);
    EXPECT_EQ(cseq->getSequenceNumber(), 4294967295u);
    auto* copy = s->AllocateItem<CSeqHeader>(Header::CSEQ);
    cseq->setSequenceNumber(9);
    cseq->setMethod(Method(Method::BYE));
    EXPECT_EQ(copy->Copy(cseq), 1);
    EXPECT_EQ(buildHeader(*copy), "CSeq: 9 BYE\r\n");
    EXPECT_EQ(copy->Copy(rack), 0);  // another class is never copied bit for bit
}

TEST(ExtensionHeaders, RawValueAndCopy) {
    auto s = makeStore();
    auto* h = s->AllocateItem<ExtensionHeader>(Header::EXTENSION);
    h->setName("x-custom");
    Parser p("  one   two  \r\n");
    ASSERT_EQ(h->Parse(p), 1);
    EXPECT_STREQ(h->getValue(), "one two");
    EXPECT_EQ(buildHeader(*h), "x-custom: one two\r\n");
    auto* e = s->AllocateItem<ExtensionHeader>(Header::EXTENSION);
    e->setName("x-empty");
    Parser ep("\r\n");
    e->Parse(ep);
    EXPECT_EQ(buildHeader(*e), "x-empty: \r\n");

    auto other = makeStore();
    auto* c = other->AllocateItem<ExtensionHeader>(Header::EXTENSION);
    ASSERT_EQ(c->Copy(h), 1);
    EXPECT_EQ(buildHeader(*c), "x-custom: one two\r\n");
    EXPECT_TRUE(other->isInBuffer(c->getName().toString()));

    auto* pa = s->AllocateItem<PAssociatedURIHeader>(Header::P_ASSOCIATED_URI);
    pa->setValue("<sip:a@b>");
    EXPECT_EQ(buildHeader(*pa), "p-associated-uri: <sip:a@b>\r\n");

    Header base;
    Parser bp("x");
    EXPECT_EQ(base.Parse(bp), 0);
    EXPECT_EQ(base.Copy(h), 0);
    EXPECT_EQ(base.makeFirst(), 0);
}
