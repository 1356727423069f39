// The conference information reader.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "message/sipevents/ConferenceEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::Fixture;
using sipevents_test::W;
using sipevents_test::WithBody;

namespace {

// Checks CConferenceEvent by parsing conference-info documents and comparing the fields that
// parsing leaves behind. Conference() puts the parts a test varies inside a fixed root;
// rootAttributes is pasted straight after the closing quote of entity, so a non-empty value must
// begin with a blank. The reader is sensitive to the order of sibling elements, so some bodies
// place an element early or late on purpose to pin which ones are found. The event objects are
// local to their test or loop pass, so no result carries over.
std::string Conference(const std::string& rootAttributes, const std::string& inside)
{
    return "<?xml version=\"1.0\"?><conference-info xmlns=\"urn:ietf:params:xml:ns:conference-info\" "
           "entity=\"sips:conf@h\"" +
           rootAttributes + ">" + inside + "</conference-info>";
}

TEST(ConferenceBody, RfcExampleReadsIntoParticipants)
{
    CConferenceEvent event;
    ASSERT_TRUE(event.ParseXML(Fixture("rfc4575-conference.xml")));
    EXPECT_EQ(event.m_nDocumentState, 0);
    EXPECT_EQ(W(event.m_sEntity), L"sips:conf233@example.com");
    // The description holds child elements, so its own text is empty.
    EXPECT_EQ(W(event.m_sDescription), L"");
    // This fixture yields no role entries. RoleCountsBesideConferenceState below pins where an
    // entry element must stand to land in this list.
    EXPECT_EQ(event.m_ConferenceState.m_Entries.GetSize(), 0u);
    // ASSERT rather than EXPECT, because the lines below index the array.
    ASSERT_EQ(event.m_Participants.GetSize(), 2u);
    const CConfParticipant& bob = event.m_Participants[0];
    EXPECT_EQ(W(bob.m_sEntity), L"sip:bob@example.com");
    EXPECT_EQ(W(bob.m_sDisplayText), L"Bob Hoskins");
    ASSERT_EQ(bob.m_Endpoints.GetSize(), 1u);
    EXPECT_EQ(W(bob.m_Endpoints[0].m_sEntity), L"sip:bob@pc33.example.com");
    EXPECT_EQ(W(bob.m_Endpoints[0].m_sDisplayText), L"Bob's Laptop");
    EXPECT_EQ(bob.m_Endpoints[0].m_nStatus, 9);
    const CConfParticipant& alice = event.m_Participants[1];
    ASSERT_EQ(alice.m_Endpoints.GetSize(), 1u);
    // UsersAndEndpoints gets the same 6 from the word connected.
    EXPECT_EQ(alice.m_Endpoints[0].m_nStatus, 6);
    // After parsing, m_CurrentParticipant still holds the user that was read last, here the second
    // of two.
    EXPECT_EQ(W(event.m_CurrentParticipant.m_sEntity), L"sip:alice@example.com");
}

TEST(ConferenceBody, StatesAndStatusesByTable)
{
    // Words and expected numbers both come from the table, so a new row is tested without a change
    // here. The narrowing copies one wchar_t into one char, which is right for ASCII words only.
    // The same word is put on the root and on a user, since both must map to the same number.
    for (const SWord& row : kConferenceStates) {
        std::string word(row.word, row.word + wcslen(row.word));
        CConferenceEvent event;
        ASSERT_TRUE(event.ParseXML(
            Bytes(Conference(" state=\"" + word + "\"", "<users><user state=\"" + word + "\"/></users>"))));
        EXPECT_EQ(event.m_nDocumentState, row.value) << word;
        EXPECT_EQ(event.m_Participants[0].m_nState, row.value) << word;
    }
    // The user in this body has no display-text, yet its endpoint is read: a missing display-text
    // does not stop the endpoint search.
    for (const SWord& row : kEndpointStatuses) {
        std::string word(row.word, row.word + wcslen(row.word));
        CConferenceEvent event;
        ASSERT_TRUE(event.ParseXML(
            Bytes(Conference("", "<users><user><endpoint><status>" + word + "</status></endpoint></user></users>"))));
        EXPECT_EQ(event.m_Participants[0].m_Endpoints[0].m_nStatus, row.value) << word;
    }
    // A word that is not in the table does not fail the parse. The user is still recorded, and
    // both states read 0.
    CConferenceEvent noState;
    ASSERT_TRUE(noState.ParseXML(Bytes(Conference(" state=\"other\"", "<users><user state=\"other\"/></users>"))));
    EXPECT_EQ(noState.m_nDocumentState, 0);
    EXPECT_EQ(noState.m_Participants[0].m_nState, 0);
}

TEST(ConferenceBody, UsersAndEndpoints)
{
    // The bytes C3 BC are the UTF-8 form of U+00FC. The escape \xBC ends where it does because r
    // is not a hex digit; a letter from a to f in that place would become part of the escape.
    CConferenceEvent event;
    ASSERT_TRUE(event.ParseXML(Bytes(Conference(
        " state=\"partial\"",
        "<conference-description>Weekly</conference-description>"
        "<users>"
        "<user entity=\"sip:a@h\"><display-text>J\xC3\xBCrgen</display-text>"
        "<endpoint entity=\"e1\"><status>connected</status></endpoint>"
        "<endpoint entity=\"e2\"><display-text>desk</display-text><status>on-hold</status></endpoint>"
        "<endpoint entity=\"e3\"/></user>"
        // An endpoint before the user's display text is not read.
        "<user entity=\"sip:b@h\"><endpoint entity=\"early\"><status>dialing-in</status></endpoint>"
        "<display-text>B</display-text><endpoint entity=\"late\"><status>dialing-in</status></endpoint></user>"
        "</users>"))));
    EXPECT_EQ(event.m_nDocumentState, 1);
    EXPECT_EQ(W(event.m_sDescription), L"Weekly");
    ASSERT_EQ(event.m_Participants.GetSize(), 2u);
    const CConfParticipant& first = event.m_Participants[0];
    EXPECT_EQ(W(first.m_sDisplayText), L"J\u00FCrgen");
    ASSERT_EQ(first.m_Endpoints.GetSize(), 3u);
    EXPECT_EQ(first.m_Endpoints[0].m_nStatus, 6);
    EXPECT_EQ(first.m_Endpoints[1].m_nStatus, 5);
    EXPECT_EQ(W(first.m_Endpoints[1].m_sDisplayText), L"desk");
    // An endpoint with neither status nor display-text still makes a record, and its status is 0.
    EXPECT_EQ(first.m_Endpoints[2].m_nStatus, 0);
    // Each user starts from an empty record.
    const CConfParticipant& second = event.m_Participants[1];
    // Two endpoints were sent for this user. The one ahead of display-text is passed over, which
    // leaves late as index 0; its dialing-in reads 3.
    ASSERT_EQ(second.m_Endpoints.GetSize(), 1u);
    EXPECT_EQ(W(second.m_Endpoints[0].m_sEntity), L"late");
    EXPECT_EQ(second.m_Endpoints[0].m_nStatus, 3);
}

TEST(ConferenceBody, RoleCountsBesideConferenceState)
{
    struct Case {
        const char* name;
        std::string inside;
        std::vector<std::pair<std::wstring, int>> entries;
        int participants;
    } cases[] = {
        {"entries after user-count at the same level",
         "<conference-state/><user-count/><entry role=\"participant\"><count>4</count></entry>"
         "<entry role=\"moderator\"><count> 2</count></entry><entry role=\"x\"/><users><user/></users>",
         {{L"participant", 4}, {L"moderator", 0}, {L"x", 0}},
         1},
        {"nested counts are not read",
         "<conference-state><user-count><entry role=\"p\"><count>4</count></entry></user-count></conference-state>"
         "<users><user/></users>",
         {},
         1},
        {"users before conference-state are not read", "<users><user/></users><conference-state/>", {}, 0},
    };
    // In the first case the entries are siblings of conference-state and user-count. The count 4
    // is read, " 2" with its leading blank gives 0, and an entry with no count also gives 0 but
    // keeps its role.
    for (const Case& c : cases) {
        CConferenceEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(Conference("", c.inside)))) << c.name;
        ASSERT_EQ(event.m_ConferenceState.m_Entries.GetSize(), c.entries.size()) << c.name;
        for (unsigned int i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(W(event.m_ConferenceState.m_Entries[i].m_sRole), c.entries[i].first) << c.name;
            EXPECT_EQ(event.m_ConferenceState.m_Entries[i].m_nCount, c.entries[i].second) << c.name;
        }
        // Users placed ahead of conference-state are lost although ParseXML succeeds. Bodies with
        // no conference-state at all, as in the tests above, do give participants, so the order
        // decides here and not the presence of the element.
        EXPECT_EQ(event.m_Participants.GetSize(), static_cast<unsigned int>(c.participants)) << c.name;
    }
}

TEST(ConferenceBody, RefusedBodies)
{
    CConferenceEvent notXml;
    EXPECT_FALSE(notXml.ParseXML(L"conference"));
    // The wording for input that is not XML is left open; the message just has to be non-empty.
    EXPECT_FALSE(W(notXml.GetLastError()).empty());

    Utils::CStringW other = L"<dialog-info/>";
    CConferenceEvent wrongRoot;
    EXPECT_FALSE(wrongRoot.ParseXML(other));
    // Well-formed XML with another root is refused with a fixed text followed by the body, so this
    // comparison is exact.
    EXPECT_EQ(W(wrongRoot.GetLastError()), WithBody(L"\"conference-info\" Element not found in XML", other));
}

} // namespace
