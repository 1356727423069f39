/*
 * Checks how host addresses, host-and-port pairs, URIs, accounts and instance identifiers are
 * parsed, printed, compared and reset. Most tests walk a table: each row gives an input text and
 * the exact result expected from every accessor, and a new object is built for the row so that
 * nothing carries over. Steps after a table reuse one object on purpose, to show what an
 * assignment keeps and what it replaces. The expected texts are exact, including letter case and a
 * trailing '@', so a change in parsing shows up as a changed row. The account test reads log lines
 * through a capture sink, and the identifier test installs a MAC address source by a static call
 * and takes it back at the end.
 */
#include "core/Address.h"

#include <gtest/gtest.h>

#include <string>

#include "LogCapture.h"
#include "WideText.h"

using coretest::W;

namespace {

TEST(IPAddress, TextsAndIntegerForms)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* numeric;
        const wchar_t* shown;
        unsigned int asInt;
    } cases[] = {
        {L"10.0.0.1", L"10.0.0.1", L"10.0.0.1", 0x0A000001u},
        {L"192.168.1.254", L"192.168.1.254", L"192.168.1.254", 0xC0A801FEu},
        {L"pbx.example.com", L"", L"pbx.example.com", 0xFFFFFFFFu},
        {L"255.255.255.255", L"", L"255.255.255.255", 0xFFFFFFFFu},
        {L"10", L"10", L"10", 0xFFFFFFFFu},
        {L"10.1", L"10.1", L"10.1", 0x0A000001u},
        {L"0x0a.0.0.1", L"0x0a.0.0.1", L"0x0a.0.0.1", 0x0A000001u},
        {L"10.0.0.256", L"", L"10.0.0.256", 0xFFFFFFFFu},
        {L"", L"", L"", 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        Utils::CIPAddress address(c.text);
        EXPECT_EQ(W(address.GetHostText()), c.text);
        EXPECT_EQ(W(address.GetNumericText()), c.numeric) << c.text;
        EXPECT_EQ(W(static_cast<Utils::CStringW>(address)), c.shown) << c.text;
        EXPECT_EQ(address.GetAddressInt(), c.asInt) << c.text;
        // Empty means that there is no host text at all; a name without a numeric form is not
        // empty.
        EXPECT_EQ(address.IsEmpty(), c.text[0] == 0);
    }

    // A host name replaces a numeric address completely.
    Utils::CIPAddress address(L"10.0.0.1");
    address = Utils::CStringW(L"pbx");
    EXPECT_EQ(W(address.GetNumericText()), L"");
    EXPECT_EQ(W(static_cast<Utils::CStringW>(address)), L"pbx");

    // The integer form of an in_addr: first octet in the lowest byte, read back in the highest.
    address = 0x0100000AUL;
    EXPECT_EQ(W(address.GetHostText()), L"10.0.0.1");
    EXPECT_EQ(W(address.GetNumericText()), L"10.0.0.1");
    EXPECT_EQ(address.GetAddressInt(), 0x0A000001u);

    Utils::CIPAddress copy(address);
    EXPECT_EQ(W(copy.GetNumericText()), L"10.0.0.1");
    copy.Reset();
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(W(copy.GetNumericText()), L"");
}

TEST(TransportAddress, ParsingAndPrinting)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* host;
        unsigned short port;
        const wchar_t* shown;
    } cases[] = {
        {L"10.0.0.1:5061", L"10.0.0.1", 5061, L"10.0.0.1:5061"},
        {L"10.0.0.1", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"10.0.0.1:sip", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"10.0.0.1:0", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"10.0.0.1:65535", L"10.0.0.1", 65535, L"10.0.0.1:65535"},
        {L"10.0.0.1:70000", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"10.0.0.1:-1", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"10.0.0.1: 5060", L"10.0.0.1", 0, L"10.0.0.1"},
        {L"1:2:3", L"1", 2, L"1:2"},
        {L"pbx.example.com:5060", L"pbx.example.com", 5060, L"pbx.example.com:5060"},
        {L"", L"", 0, L""},
    };
    for (const auto& c : cases) {
        // The new object matters for the row with 70000: a port out of range keeps the one already
        // held, which here is still 0.
        Utils::CTransportAddress address{Utils::CStringW(c.text)};
        EXPECT_EQ(W(address.GetAddress().GetHostText()), c.host) << c.text;
        EXPECT_EQ(address.GetPort(), c.port) << c.text;
        EXPECT_EQ(W(static_cast<Utils::CStringW>(address)), c.shown) << c.text;
        Utils::CStringA ascii = address.GetASCIIString();
        // Copying the wide characters one by one into a narrow string is exact here because every
        // text in the table is ASCII.
        EXPECT_EQ(std::string(ascii.GetBuffer()), std::string(c.shown, c.shown + std::wcslen(c.shown)));
    }

    // An out-of-range port leaves the previous one; a missing port clears it.
    Utils::CTransportAddress address(Utils::CStringW(L"10.0.0.1"), 5060);
    address = Utils::CStringW(L"10.0.0.2:70000");
    EXPECT_EQ(W(address.GetAddress().GetHostText()), L"10.0.0.2");
    EXPECT_EQ(address.GetPort(), 5060);
    address = Utils::CStringW(L"10.0.0.3");
    EXPECT_EQ(address.GetPort(), 0);

    // An empty text ignores the given port.
    Utils::CTransportAddress empty(Utils::CStringW(L""), 5060);
    EXPECT_TRUE(empty.GetAddress().IsEmpty());
    EXPECT_EQ(empty.GetPort(), 0);
    address.SetTransportAddress(Utils::CStringW(L""), 5060);
    EXPECT_TRUE(address.GetAddress().IsEmpty());
    EXPECT_EQ(address.GetPort(), 0);
    address.SetTransportAddress(Utils::CStringW(L"pbx"), 5061);
    EXPECT_EQ(W(static_cast<Utils::CStringW>(address)), L"pbx:5061");
    address.Reset();
    EXPECT_TRUE(address.GetAddress().IsEmpty());
    EXPECT_EQ(address.GetPort(), 0);
}

TEST(TransportAddress, EqualityComparesHostTextsAndPorts)
{
    using Utils::CStringW;
    using Utils::CTransportAddress;
    // Hosts are compared as texts, with case and without name lookup, so PBX differs from pbx and
    // localhost from 127.0.0.1. A port given separately equals one parsed from the text. The last
    // row is equal because an empty host discards the port 1, leaving 0 on both sides.
    struct Case {
        CTransportAddress a;
        CTransportAddress b;
        bool equal;
    } cases[] = {
        {CTransportAddress(CStringW(L"10.0.0.1"), 5060), CTransportAddress(CStringW(L"10.0.0.1:5060")), true},
        {CTransportAddress(CStringW(L"10.0.0.1"), 5060), CTransportAddress(CStringW(L"10.0.0.1"), 5061), false},
        {CTransportAddress(CStringW(L"PBX"), 5060), CTransportAddress(CStringW(L"pbx"), 5060), false},
        {CTransportAddress(CStringW(L"localhost"), 5060), CTransportAddress(CStringW(L"127.0.0.1"), 5060), false},
        {CTransportAddress(), CTransportAddress(CStringW(L""), 1), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << W(static_cast<CStringW>(c.a)) << L" vs " << W(static_cast<CStringW>(c.b));
        EXPECT_EQ(c.a != c.b, !c.equal);
    }
    CTransportAddress self(CStringW(L"10.0.0.1:5060"));
    CTransportAddress& alias = self;
    // Assignment to itself through a reference: the host text must survive, so the operator may
    // not clear its target before it has read the source.
    self = alias;
    EXPECT_EQ(W(static_cast<CStringW>(self)), L"10.0.0.1:5060");
    CTransportAddress copy(self);
    EXPECT_TRUE(copy == self);
}

TEST(URI, Accessors)
{
    // Prefixes are recognised in lower case only, so "SIP:" stays part of the handle. The first
    // '@' ends the handle: a@b@c gives a and b@c. The sip and sips forms are put together from
    // handle, '@' and domain even when the domain is empty, hence "sip:*97#@". The tel form is
    // empty when the handle contains letters, as in Ab12, while digits, '+', '-', '*' and '#'
    // pass. In these rows a text counts as a URI exactly when it contains an '@'.
    struct Case {
        const wchar_t* text;
        const wchar_t* prefix;
        const wchar_t* handle;
        const wchar_t* domain;
        const wchar_t* withoutPrefix;
        const wchar_t* sip;
        const wchar_t* sips;
        const wchar_t* tel;
        bool isUri;
    } cases[] = {
        {L"sip:1234@PbxOne", L"sip", L"1234", L"PbxOne", L"1234@PbxOne", L"sip:1234@PbxOne", L"sips:1234@PbxOne",
         L"tel:1234@PbxOne", true},
        {L"1234@pbx:5060", L"", L"1234", L"pbx:5060", L"1234@pbx:5060", L"sip:1234@pbx:5060", L"sips:1234@pbx:5060",
         L"tel:1234@pbx:5060", true},
        {L"sips:Ab12@pbx", L"sips", L"Ab12", L"pbx", L"Ab12@pbx", L"sip:Ab12@pbx", L"sips:Ab12@pbx", L"", true},
        {L"tel:+49-89-123@pbx", L"tel", L"+49-89-123", L"pbx", L"+49-89-123@pbx", L"sip:+49-89-123@pbx",
         L"sips:+49-89-123@pbx", L"tel:+49-89-123@pbx", true},
        {L"+49-89-123@pbx", L"", L"+49-89-123", L"pbx", L"+49-89-123@pbx", L"sip:+49-89-123@pbx",
         L"sips:+49-89-123@pbx", L"tel:+49-89-123@pbx", true},
        {L"https://host/path", L"https", L"//host/path", L"", L"//host/path", L"sip://host/path@",
         L"sips://host/path@", L"", false},
        {L"SIP:Ab12@PbxOne", L"", L"SIP:Ab12", L"PbxOne", L"SIP:Ab12@PbxOne", L"sip:SIP:Ab12@PbxOne",
         L"sips:SIP:Ab12@PbxOne", L"", true},
        {L"*97#", L"", L"*97#", L"", L"*97#", L"sip:*97#@", L"sips:*97#@", L"tel:*97#@", false},
        {L"ab12@pbx", L"", L"ab12", L"pbx", L"ab12@pbx", L"sip:ab12@pbx", L"sips:ab12@pbx", L"", true},
        {L"a@b@c", L"", L"a", L"b@c", L"a@b@c", L"sip:a@b@c", L"sips:a@b@c", L"", true},
        {L"", L"", L"", L"", L"", L"sip:@", L"sips:@", L"tel:@", false},
    };
    for (const auto& c : cases) {
        Utils::CURI uri{Utils::CStringW(c.text)};
        EXPECT_EQ(W(uri.GetPrefix()), c.prefix) << c.text;
        EXPECT_EQ(W(uri.GetHandle()), c.handle) << c.text;
        EXPECT_EQ(W(uri.GetDomain()), c.domain) << c.text;
        EXPECT_EQ(W(uri.GetURIWithoutPrefix()), c.withoutPrefix) << c.text;
        EXPECT_EQ(W(uri.GetSipURI()), c.sip) << c.text;
        EXPECT_EQ(W(uri.GetSipsURI()), c.sips) << c.text;
        EXPECT_EQ(W(uri.GetTelURI()), c.tel) << c.text;
        EXPECT_EQ(uri.IsURI(), c.isUri) << c.text;
        EXPECT_EQ(W(uri.GetURI()), c.text);
        // The wide string makes this a comparison of characters; two plain pointers would be
        // compared by address.
        EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(uri)), c.text);
    }
}

TEST(URI, ConstructionLowerCasingAndComparison)
{
    using Utils::CStringW;
    using Utils::CURI;
    // Building from parts lowers the prefix and the domain but keeps the case of the handle.
    // Without a domain both the '@' and the prefix are left out, so sips, Ab12 and an empty domain
    // give just Ab12. An empty handle still keeps "@pbx".
    struct Case {
        CURI uri;
        const wchar_t* text;
    } built[] = {
        {CURI(CStringW(L"1234"), CStringW(L"PbxOne")), L"1234@pbxone"},
        {CURI(CStringW(L"1234"), CStringW(L"")), L"1234"},
        {CURI(CStringW(L""), CStringW(L"pbx")), L"@pbx"},
        {CURI(CStringW(L""), CStringW(L"")), L""},
        {CURI(CStringW(L"SIPS"), CStringW(L"Ab12"), CStringW(L"PbxOne")), L"sips:Ab12@pbxone"},
        {CURI(CStringW(L"sips"), CStringW(L"Ab12"), CStringW(L"")), L"Ab12"},
        {CURI(CStringW(L""), CStringW(L"Ab12"), CStringW(L"PBX")), L"Ab12@pbx"},
    };
    for (const auto& c : built)
        EXPECT_EQ(W(c.uri.GetURI()), c.text);

    // Only the domain is lowered, and only when there is a handle before the '@'; prefix and
    // handle keep their case, and "@PBX" stays as it is.
    struct Lower {
        const wchar_t* text;
        const wchar_t* lowered;
    } lowered[] = {
        {L"SIP:Ab12@PbxOne", L"SIP:Ab12@pbxone"},
        {L"sip:Ab12@PbxOne", L"sip:Ab12@pbxone"},
        {L"Ab12@PBX", L"Ab12@pbx"},
        {L"Ab12", L"Ab12"},
        {L"@PBX", L"@PBX"},
        {L"sip:@PBX", L"sip:@PBX"},
    };
    for (const auto& c : lowered) {
        CURI uri{CStringW(c.text)};
        EXPECT_EQ(W(uri.MakeLowerCase()), c.lowered) << c.text;
        // The call changes the object itself as well as returning the text.
        EXPECT_EQ(W(uri.GetURI()), c.lowered) << c.text;
    }

    // Construction from a whole text keeps the case of the domain, and comparison is exact, so
    // these two differ until one is assigned to the other.
    CURI a{CStringW(L"sip:1@pbx")};
    CURI b{CStringW(L"sip:1@PBX")};
    EXPECT_TRUE(a != b);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a == CStringW(L"sip:1@pbx"));
    EXPECT_TRUE(a == L"sip:1@pbx");
    EXPECT_TRUE(a != L"sip:1@PBX");
    b = a;
    EXPECT_TRUE(a == b);
    b = CStringW(L"other");
    EXPECT_EQ(W(b.GetURI()), L"other");
}

TEST(Account, EqualityAndValidity)
{
    Utils::CAccount a;
    a.m_strUserName = L"1234@pbx";
    a.m_strPassword = L"secret";
    Utils::CAccount b(a);
    // Equality looks at the user name alone, with case. It cannot tell whether a password or
    // display name has changed.
    b.m_strPassword = L"other";
    b.m_strDisplayName = L"Someone";
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    b.m_strUserName = L"1234@PBX";
    EXPECT_FALSE(a == b);
    b = a;
    // Read directly, since the equality operator would not notice a password that was not copied.
    EXPECT_EQ(W(b.m_strPassword), L"secret");
    EXPECT_TRUE(a == a);

    TestSupport::CaptureSink sink;
    // Declared after the sink, so it is destroyed first and the sink outlives the scope that was
    // given it.
    TestSupport::LoggerScope scope(sink);
    // A null text means that nothing may be logged. An empty user name is invalid but silent, and
    // a lone "@" gives one line, not two. A name without a domain is valid.
    struct Case {
        const wchar_t* user;
        bool valid;
        const wchar_t* logged;
    } cases[] = {
        {L"1234@pbx", true, nullptr},
        {L"1234", true, nullptr},
        {L"@pbx", false, L"User name @pbx is starting or ending with '@'.\n"},
        {L"1234@", false, L"User name 1234@ is starting or ending with '@'.\n"},
        {L"a@b@c", false, L"Too many '@' signs in user name a@b@c.\n"},
        {L"@", false, L"User name @ is starting or ending with '@'.\n"},
        {L"", false, nullptr},
    };
    for (const auto& c : cases) {
        // Drops the lines of the row before, so that the count below covers this account alone.
        sink.Clear();
        Utils::CAccount account;
        account.m_strUserName = c.user;
        EXPECT_EQ(account.IsValid(), c.valid) << c.user;
        auto lines = sink.Lines();
        if (c.logged == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.user;
        } else {
            // Must stop the test on failure, because the first line is read right after it.
            ASSERT_EQ(lines.size(), 1u) << c.user;
            EXPECT_NE(lines[0].text.find(c.logged), std::wstring::npos) << lines[0].text;
            EXPECT_EQ(lines[0].level, 3);
            EXPECT_EQ(lines[0].category, 12);
        }
    }
}

class FixedMac : public Utils::IOwnMacAddressSource {
public:
    Utils::CStringW GetOwnMacAddress() override { return Utils::CStringW(L"00907F0A1B2C"); }
};

TEST(UUID, InstanceIdentifierFromMacAddress)
{
    FixedMac mac;
    Utils::CUUID::SetMacAddressSource(&mac);
    Utils::CStringW text(L"unchanged");
    // Type 4 is refused and the output text is left untouched; only the calls with type 1 succeed
    // here.
    EXPECT_FALSE(Utils::CUUID::Get(text, 4));
    EXPECT_EQ(W(text), L"unchanged");
    EXPECT_TRUE(Utils::CUUID::Get(text, 1));
    EXPECT_EQ(W(text), L"00000000-0000-1000-8000-00907F0A1B2C");
    // A second call gives the same text: the MAC address fills the last group and the other groups
    // do not vary between calls.
    Utils::CStringW again;
    EXPECT_TRUE(Utils::CUUID::Get(again, 1));
    EXPECT_EQ(W(again), W(text));

    // The source is a local object, so it is taken back before it goes out of scope. Without one
    // the call still returns true and the last group is empty, so success alone does not mean that
    // the text holds a MAC address.
    Utils::CUUID::SetMacAddressSource(nullptr);
    EXPECT_TRUE(Utils::CUUID::Get(text, 1));
    EXPECT_EQ(W(text), L"00000000-0000-1000-8000-");
}

} // namespace
