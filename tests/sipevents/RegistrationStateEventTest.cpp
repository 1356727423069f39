// The registration information reader.

#include <gtest/gtest.h>

#include <string>

#include "message/sipevents/RegistrationStateEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::Fixture;
using sipevents_test::W;

namespace {

std::string Reginfo(const std::string& rootAttributes, const std::string& inside)
{
    return "<?xml version=\"1.0\"?><reginfo xmlns=\"urn:ietf:params:xml:ns:reginfo\" version=\"3\"" + rootAttributes +
           ">" + inside + "</reginfo>";
}

std::string OneContact(const std::string& contactAttributes, const std::string& children)
{
    return Reginfo(" state=\"full\"", "<registration aor=\"sip:a@h\" id=\"r1\" state=\"active\"><contact id=\"c\"" +
                                          contactAttributes + ">" + children + "</contact></registration>");
}

TEST(RegistrationBody, WordTablesReadEveryRow)
{
    for (const SWord& row : kRegContactEvents) {
        CRegistrationStateEvent event;
        ASSERT_TRUE(event.Parse(Bytes(OneContact(std::string(" retry-after=\"5\" event=\"") +
                                                     std::string(row.word, row.word + wcslen(row.word)) + "\"",
                                                 ""))))
            << row.value;
        EXPECT_EQ(event.m_Registration.m_Contacts[0].m_nEvent, row.value);
    }
    for (const SWord& row : kRegistrationStates) {
        CRegistrationStateEvent event;
        std::string word(row.word, row.word + wcslen(row.word));
        ASSERT_TRUE(event.Parse(Bytes(Reginfo("", "<registration state=\"" + word + "\"/>"))));
        EXPECT_EQ(event.m_Registration.m_nState, row.value);
    }
    for (const SWord& row : kRegContactStates) {
        CRegistrationStateEvent event;
        std::string word(row.word, row.word + wcslen(row.word));
        ASSERT_TRUE(event.Parse(Bytes(OneContact(" state=\"" + word + "\"", ""))));
        EXPECT_EQ(event.m_Registration.m_Contacts[0].m_nState, row.value);
    }
}

TEST(RegistrationBody, RfcExampleReadsIntoTheRecord)
{
    CRegistrationStateEvent event;
    ASSERT_TRUE(event.Parse(Fixture("rfc3680-reginfo.xml")));
    EXPECT_EQ(event.m_nDocumentState, 0);
    EXPECT_EQ(W(event.m_sVersion), L"0");
    EXPECT_EQ(W(event.m_Registration.m_sAOR), L"sip:user@example.com");
    EXPECT_EQ(W(event.m_Registration.m_sId), L"as9");
    EXPECT_EQ(event.m_Registration.m_nState, 2);
    ASSERT_EQ(event.m_Registration.m_Contacts.GetSize(), 2u);
    const CRegistrationContact& first = event.m_Registration.m_Contacts[0];
    EXPECT_EQ(W(first.m_sId), L"76");
    EXPECT_EQ(first.m_nState, 1);
    EXPECT_EQ(first.m_nEvent, 1);
    EXPECT_EQ(first.m_nDurationRegistered, 7322);
    EXPECT_EQ(first.m_nExpires, -1);
    EXPECT_EQ(W(first.m_sQ), L"0.8");
    EXPECT_EQ(W(first.m_sURI), L"sip:user@pc887.example.com");
    EXPECT_EQ(W(first.m_sDisplayName), L"User at the office");
    EXPECT_EQ(first.m_nRegId, 1);
    EXPECT_EQ(W(first.m_sInstanceId), L"\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\"");
    const CRegistrationContact& second = event.m_Registration.m_Contacts[1];
    EXPECT_EQ(second.m_nState, 2);
    EXPECT_EQ(second.m_nEvent, 5);
    EXPECT_EQ(second.m_nExpires, 0);
    EXPECT_EQ(second.m_nRegId, -1);
}

struct ContactCase {
    const char* name;
    std::string body;
    int expires;
    int retryAfter;
    int regId;
    const wchar_t* uri;
    const wchar_t* displayName;
};

TEST(RegistrationBody, ContactCases)
{
    const ContactCase cases[] = {
        {"expires read", OneContact(" expires=\"3600\"", ""), 3600, -1, -1, L"", L""},
        {"expires with a blank", OneContact(" expires=\" 3600\"", ""), -1, -1, -1, L"", L""},
        {"expires 12.5", OneContact(" expires=\"12.5\"", ""), 12, -1, -1, L"", L""},
        {"probation with retry-after", OneContact(" event=\"probation\" retry-after=\"30\"", ""), -1, 30, -1, L"", L""},
        {"reg-id in angle brackets", OneContact("", "<unknown-param name=\"reg-id\">&lt;1&gt;</unknown-param>"), -1,
         -1, 1, L"", L""},
        {"reg-id without a digit", OneContact("", "<unknown-param name=\"reg-id\">x</unknown-param>"), -1, -1, -1, L"",
         L""},
        {"later reg-id wins",
         OneContact("", "<unknown-param name=\"reg-id\">1</unknown-param><unknown-param name=\"reg-id\">2</unknown-param>"),
         -1, -1, 2, L"", L""},
        {"display-name before uri is not read",
         OneContact("", "<display-name>Bob</display-name><uri>sip:b@h</uri>"), -1, -1, -1, L"sip:b@h", L""},
        {"unknown-param before uri is not read",
         OneContact("", "<unknown-param name=\"reg-id\">4</unknown-param><uri>sip:b@h</uri>"), -1, -1, -1, L"sip:b@h",
         L""},
        {"UTF-8 display name decoded",
         OneContact("", "<uri>sip:b@h</uri><display-name>J\xC3\xB6rg \xE6\x9D\xB1</display-name>"), -1, -1, -1,
         L"sip:b@h", L"J\u00F6rg \u6771"},
    };
    for (const ContactCase& c : cases) {
        CRegistrationStateEvent event;
        ASSERT_TRUE(event.Parse(Bytes(c.body))) << c.name;
        ASSERT_EQ(event.m_Registration.m_Contacts.GetSize(), 1u) << c.name;
        const CRegistrationContact& contact = event.m_Registration.m_Contacts[0];
        EXPECT_EQ(contact.m_nExpires, c.expires) << c.name;
        EXPECT_EQ(contact.m_nRetryAfter, c.retryAfter) << c.name;
        EXPECT_EQ(contact.m_nRegId, c.regId) << c.name;
        EXPECT_EQ(W(contact.m_sURI), c.uri) << c.name;
        EXPECT_EQ(W(contact.m_sDisplayName), c.displayName) << c.name;
    }
}

TEST(RegistrationBody, DocumentAndRegistrationCases)
{
    CRegistrationStateEvent partial;
    ASSERT_TRUE(partial.Parse(Bytes(Reginfo("", "<registration state=\"bogus\"/>"))));
    EXPECT_EQ(partial.m_nDocumentState, 1);
    EXPECT_EQ(partial.m_Registration.m_nState, 0);

    // The second registration's values win; the contacts of both go into one list.
    CRegistrationStateEvent two;
    ASSERT_TRUE(two.Parse(Bytes(Reginfo(" state=\"partial\"",
                                        "<registration aor=\"sip:a@h\" id=\"1\" state=\"init\"><contact id=\"x\"/></registration>"
                                        "<registration aor=\"sip:b@h\" id=\"2\" state=\"other\"><contact id=\"y\"/></registration>"))));
    EXPECT_EQ(two.m_nDocumentState, 1);
    EXPECT_EQ(W(two.m_Registration.m_sAOR), L"sip:b@h");
    EXPECT_EQ(W(two.m_Registration.m_sId), L"2");
    EXPECT_EQ(two.m_Registration.m_nState, 1);
    ASSERT_EQ(two.m_Registration.m_Contacts.GetSize(), 2u);
    EXPECT_EQ(W(two.m_Registration.m_Contacts[1].m_sId), L"y");
}

TEST(RegistrationBody, RefusedBodies)
{
    // Probation without retry-after stops the read; the contacts before it stay.
    CRegistrationStateEvent probation;
    EXPECT_FALSE(probation.Parse(Bytes(Reginfo(
        "", "<registration><contact id=\"ok\"/><contact id=\"p\" event=\"probation\"/><contact id=\"after\"/></registration>"))));
    ASSERT_EQ(probation.m_Registration.m_Contacts.GetSize(), 1u);
    EXPECT_EQ(W(probation.m_Registration.m_Contacts[0].m_sId), L"ok");

    for (const char* body : {"", "not xml", "<other/>", "<r:reginfo xmlns:r=\"urn:ietf:params:xml:ns:reginfo\"/>"}) {
        CRegistrationStateEvent event;
        EXPECT_FALSE(event.Parse(Bytes(body))) << body;
        EXPECT_FALSE(W(event.GetLastError()).empty()) << body;
    }
}

} // namespace
