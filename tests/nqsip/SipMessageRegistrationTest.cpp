// The registration Contact, the Date header's fields and the PRACK routing wrappers.
#include <gtest/gtest.h>

#include <string>

#include "SipTextSupport.h"
#include "core/Address.h"

using nqsiptest::ParseSip;
using nqsiptest::ParseWire;

namespace {

// Messages are filled through CSipMessage and judged by their wire text, while received ones are
// parsed from text and read field by field. FixedMac supplies a known device address and MacScope
// installs it in CUUID, where it is shared by the whole process. The source must therefore be
// declared before the scope, so that it is still alive when the scope removes it. ContactOf and
// Count then pick the written Contact apart.
class FixedMac : public Utils::IOwnMacAddressSource {
public:
    explicit FixedMac(const wchar_t* mac) : m_mac(mac) {}
    Utils::CStringW GetOwnMacAddress() override { return m_mac; }

private:
    Utils::CStringW m_mac;
};

// Installs a MAC address source for one test and removes it after.
struct MacScope {
    explicit MacScope(Utils::IOwnMacAddressSource* source) { Utils::CUUID::SetMacAddressSource(source); }
    // Resets to null and not to an earlier source, so scopes must not be nested.
    ~MacScope() { Utils::CUUID::SetMacAddressSource(nullptr); }
};

std::string ContactOf(CSipMessage& m) {
    std::string wire;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and needs a void
    // function.
    EXPECT_TRUE(m.ToText(wire));
    size_t at = wire.find("\r\nContact: ");
    if (at == std::string::npos) return "";
    // Steps over the line break and the header name: 2 + 9 characters.
    at += 11;
    return wire.substr(at, wire.find("\r\n", at) - at);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character and not by the length of the part, so overlapping matches count:
    // "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

} // namespace

TEST(SipMessageRegistration, ContactCarriesInstanceAndRegistrationId) {
    FixedMac mac(L"00163e5d1a2b");
    MacScope scope(&mac);
    CSipMessage m;
    ASSERT_EQ(m.CreateRequest("REGISTER", "sip:example.com", "r-1", "sip:alice@example.com", "sip:alice@example.com",
                              "10.0.0.1", 5070, 313, 1),
              1);
    m.SetContactInfo(0, "sip:alice@10.0.0.1", 5070, 313, 3600, "0.5", 7);
    m.SetContactInfo(0, "sip:alice@10.0.0.1", 5070, 313, 1800, "0.5", 8);  // replaces, never repeats
    std::string contact = ContactOf(m);
    // The device address fills the last twelve digits of the UUID and the rest is constant, so the
    // same device names the same instance at each registration. A count of one after two calls
    // shows that the parameter was not appended again.
    EXPECT_EQ(Count(contact, "+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-00163e5d1a2b>\""), 1u) << contact;
    EXPECT_EQ(Count(contact, "reg-id="), 1u) << contact;
    EXPECT_NE(contact.find("reg-id=8"), std::string::npos) << contact;
    EXPECT_NE(contact.find("sip:alice@10.0.0.1:5070;transport=tcp"), std::string::npos) << contact;
    EXPECT_NE(contact.find("expires=1800"), std::string::npos) << contact;
    // What we write, the stack reads back.
    std::string wire;
    ASSERT_TRUE(m.ToText(wire));
    auto back = ParseWire(wire);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetNumContacts(), 1);
}

TEST(SipMessageRegistration, NoInstanceWithoutTheDeviceAddress) {
    for (Utils::IOwnMacAddressSource* source : {(Utils::IOwnMacAddressSource*)nullptr}) {
        MacScope scope(source);
        CSipMessage m;
        ASSERT_EQ(m.CreateRequest("REGISTER", "sip:example.com", "r-1", "sip:alice@example.com",
                                  "sip:alice@example.com", "10.0.0.1", 5060, 414, 1),
                  1);
        m.SetContactInfo(0, "sip:alice@10.0.0.1", 5060, 414, 3600, nullptr, 1);
        std::string contact = ContactOf(m);
        // Without a device address there is no instance, and the registration id 1 passed above is
        // held back with it, since reg-id has a meaning only beside an instance.
        EXPECT_EQ(contact.find("sip.instance"), std::string::npos) << contact;
        EXPECT_EQ(contact.find("reg-id"), std::string::npos) << contact;
        // 5060 is the default port and is left out, where the 5070 of the previous test is
        // written.
        EXPECT_EQ(contact.find(":5060"), std::string::npos) << contact;
        EXPECT_NE(contact.find("expires=3600"), std::string::npos) << contact;
        // Ignored: negative index, blank URI.
        m.SetContactInfo(-1, "sip:x@y", 0, 414, 1, nullptr, 1);
        m.SetContactInfo(1, " ", 0, 414, 1, nullptr, 1);
        EXPECT_EQ(m.GetNumContacts(), 1);
    }
}

// Fields are judged one by one, and -1 marks one that is missing or out of range. "Sun, 06" still
// yields its day, second 60 is taken as a leap second, and the fourth row fails in all six fields.
TEST(SipMessageRegistration, DateHeaderFields) {
    struct Case {
        const char* date;  // null: no Date header
        int day, month, year, hour, minute, second;
    } const cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 6, 11, 1994, 8, 49, 37},
        {"Sun, 06", 6, -1, -1, -1, -1, -1},
        {"Thu, 17 Dec 2026 23:59:60 GMT", 17, 12, 2026, 23, 59, 60},
        {"Sun, 400 Foo 99999 25:61:99 GMT", -1, -1, -1, -1, -1, -1},
        {nullptr, -1, -1, -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date ? c.date : "(none)");
        std::string text = "OPTIONS sip:b@x SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                           "To: <sip:b@x>\nCall-ID: d\nCSeq: 1 OPTIONS\nMax-Forwards: 70\n";
        if (c.date) text += std::string("Date: ") + c.date + "\n";
        auto m = ParseSip(text + "Content-Length: 0\n\n");
        ASSERT_NE(m, nullptr);
        // The variables start at 0, so a -1 can only have come from the call.
        char day = 0, month = 0, hour = 0, minute = 0, second = 0;
        short year = 0;
        m->GetInfoFromDateHeader(day, month, year, hour, minute, second);
        EXPECT_EQ(day, c.day);
        EXPECT_EQ(month, c.month);
        EXPECT_EQ(year, c.year);
        EXPECT_EQ(hour, c.hour);
        EXPECT_EQ(minute, c.minute);
        EXPECT_EQ(second, c.second);
    }
}

TEST(SipMessageRegistration, PrackRoutingWrappers) {
    auto response = ParseSip(
        "SIP/2.0 183 Session Progress\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\nTo: <sip:b@x>;tag=2\n"
        "Call-ID: p\nCSeq: 1 INVITE\nContact: <sip:b@192.0.2.5:5070>\nRecord-Route: <sip:p1.example;lr>\n"
        "Record-Route: <sip:p2.example;lr>\nRSeq: 1\nContent-Length: 0\n\n");
    ASSERT_NE(response, nullptr);
    CSipMessage prack;
    ASSERT_EQ(prack.CreateRequest("PRACK", "sip:b@x", "p", "sip:a@x", "sip:b@x", "h", 0, 414, 2), 1);
    // Replaces the sip:b@x given at creation, because a request within a dialog goes to the
    // address in the peer's Contact.
    EXPECT_EQ(prack.PrackSetRequestUriFromContact(response.get()), 1);
    EXPECT_EQ(prack.PrackCopyRecordRouteToRoute(response.get(), 0), 1);
    // The two results of 1 prove little, as the end of this test shows, so the wire text has to be
    // checked.
    std::string wire;
    ASSERT_TRUE(prack.ToText(wire));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(wire.rfind("PRACK sip:b@192.0.2.5:5070 SIP/2.0", 0), 0u) << wire;
    // The prefix p fits both proxies, so this does not pin down their order.
    EXPECT_NE(wire.find("Route: <sip:p"), std::string::npos) << wire;
    // They report success whatever happened.
    CSipMessage empty;
    EXPECT_EQ(empty.PrackSetRequestUriFromContact(nullptr), 1);
    EXPECT_EQ(empty.PrackCopyRecordRouteToRoute(nullptr, 0), 1);
}
