// The dialog information reader with the call server's extensions.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "message/sipevents/DialogStateEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::Fixture;
using sipevents_test::W;
using sipevents_test::WithBody;

namespace {

// Checks CDialogStateEvent, which turns a dialog-info document into a document state, a list of
// entities and a list of dialog records, and checks the helper CDialogUser::extractKvext on plain
// addresses. DialogInfo() builds the root and declares the kv prefix that the extension elements
// need; rootAttributes must begin with a blank when it is not empty, as it follows a closing
// quote. OneDialog() builds on it for tests that vary the children of a single dialog. Unlike the
// conference reader, this one must accept a dialog's children in any order, which the permutation
// test covers in full.
std::string DialogInfo(const std::string& rootAttributes, const std::string& dialogs)
{
    return "<?xml version=\"1.0\"?><dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
           "xmlns:kv=\"urn:x-kv\" version=\"1\"" +
           rootAttributes + ">" + dialogs + "</dialog-info>";
}

// The full state and the entity are fixed here, so a test that varies the root attributes calls
// DialogInfo directly.
std::string OneDialog(const std::string& inside)
{
    return DialogInfo(" state=\"full\" entity=\"sip:1234@host\"", "<dialog id=\"d1\">" + inside + "</dialog>");
}

// Copies one wchar_t into one char, so it suits the ASCII words of the tables and not general
// text.
std::string Narrow(const wchar_t* word)
{
    return std::string(word, word + wcslen(word));
}

// Each pass parses a fresh event, so a value left by one row cannot make the next row pass. The
// expected numbers come from the same tables as the words; DialogCases below pins some of them as
// literals, such as early 2 and confirmed 3.
TEST(DialogBody, WordTablesReadEveryRow)
{
    for (const SWord& row : kDialogStates) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(OneDialog("<state>" + Narrow(row.word) + "</state>"))));
        EXPECT_EQ(event.m_Dialogs[0].m_nState, row.value) << row.word;
    }
    for (const SWord& row : kDialogHoldStates) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(OneDialog("<kv:hold-state>" + Narrow(row.word) + "</kv:hold-state>"))));
        EXPECT_EQ(event.m_Dialogs[0].m_nHoldState, row.value) << row.word;
    }
    for (const SWord& row : kDialogAlertInfos) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(OneDialog("<kv:alert-info>" + Narrow(row.word) + "</kv:alert-info>"))));
        EXPECT_EQ(event.m_Dialogs[0].m_nAlertInfo, row.value) << row.word;
    }
    // The direction is an attribute of dialog and not a child element, so this body goes through
    // DialogInfo with a dialog of its own.
    for (const SWord& row : kDialogDirections) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(DialogInfo("", "<dialog direction=\"" + Narrow(row.word) + "\"/>"))));
        EXPECT_EQ(event.m_Dialogs[0].m_nDirection, row.value) << row.word;
    }
}

TEST(DialogBody, RfcExampleReadsIntoRecords)
{
    CDialogStateEvent event;
    ASSERT_TRUE(event.ParseXML(Fixture("rfc4235-dialog.xml")));
    EXPECT_EQ(event.m_nDocumentState, 0);
    ASSERT_EQ(event.m_Entities.GetSize(), 1u);
    EXPECT_EQ(W(event.m_Entities[0]), L"sip:alice@example.com");
    ASSERT_EQ(event.m_Dialogs.GetSize(), 2u);
    const CDialogInfo& first = event.m_Dialogs[0];
    EXPECT_EQ(W(first.m_sId), L"as7d900as8");
    EXPECT_EQ(W(first.m_sCallId), L"a84b4c76e66710");
    EXPECT_EQ(W(first.m_sLocalTag), L"1928301774");
    EXPECT_EQ(first.m_nDirection, 1);
    EXPECT_EQ(first.m_nState, 1);
    EXPECT_EQ(W(first.m_Local.m_sDisplay), L"Alice");
    EXPECT_EQ(W(first.m_Local.m_sTarget), L"sip:alice@pc33.example.com");
    // -1 means that no line parameter was read. It must stay distinct from 0, which DialogCases
    // gets for a parameter whose value does not read as a number.
    EXPECT_EQ(first.m_Local.m_nLine, -1);
    const CDialogInfo& second = event.m_Dialogs[1];
    EXPECT_EQ(W(second.m_sRemoteTag), L"hsjh8980vhsb78");
    EXPECT_EQ(second.m_nDirection, 2);
    // DialogCases gets the same 3 from the word confirmed.
    EXPECT_EQ(second.m_nState, 3);
    EXPECT_EQ(W(second.m_Remote.m_sIdentity), L"sip:bob@example.org");
    EXPECT_EQ(W(second.m_Remote.m_sDisplay), L"Bob");
    EXPECT_EQ(W(second.m_Remote.m_sTarget), L"sip:bobster@phone21.example.org");
    EXPECT_EQ(second.m_Remote.m_nLine, -1);
}

// One dialog body and what must be read from it. For the numbers, 0 is the result for a missing or
// unknown word, and localLine is -1 when there is no line parameter. There is no field for a
// remote line, because the loop expects -1 there for all rows.
struct DialogCase {
    const char* name;
    std::string inside;
    int state;
    int hold;
    int alert;
    int localLine;
    const wchar_t* localTarget;
    const wchar_t* remoteTarget;
    const wchar_t* remoteDisplay;
};

TEST(DialogBody, DialogCases)
{
    // Some rows need a second look. Of two state elements the first wins, and so does the first of
    // two line parameters, which gives 3 and not 4. A hold-state under the prefix x is not taken
    // for the kv one and leaves 0. The line value " 3" gives 0, not 3 and not -1: the parameter is
    // found but its leading blank is not skipped. A kvext replaces the part between "sip:" and
    // "@", so 1234@host becomes 5678@host; an empty kvext or a uri without "@" leaves the uri as
    // it is.
    const DialogCase cases[] = {
        {"proceeding reads 0", "<state>proceeding</state>", 0, 0, 0, -1, L"", L"", L""},
        {"hold-state before state", "<kv:hold-state>held</kv:hold-state><state>early</state>", 2, 1, 0, -1, L"", L"",
         L""},
        {"the first of two states counts", "<state>early</state><state>confirmed</state>", 2, 0, 0, -1, L"", L"", L""},
        {"hold-state with another prefix", "<state>confirmed</state><x:hold-state xmlns:x=\"u\">held</x:hold-state>", 3,
         0, 0, -1, L"", L"", L""},
        {"all three in order",
         "<state>confirmed</state><kv:hold-state>soft-held</kv:hold-state><kv:alert-info>intercom</kv:alert-info>", 3, 2,
         4, -1, L"", L"", L""},
        {"unknown alert word", "<kv:alert-info>loud</kv:alert-info>", 0, 0, 0, -1, L"", L"", L""},
        {"first line param wins",
         "<local><target uri=\"sip:1@h\"><param pname=\"+kelvane-zj-line\" pval=\"3\"/>"
         "<param pname=\"+kelvane-zj-line\" pval=\"4\"/></target></local>",
         0, 0, 0, 3, L"sip:1@h", L"", L""},
        {"line pval with a blank", "<local><target uri=\"sip:1@h\"><param pname=\"+kelvane-zj-line\" pval=\" 3\"/></target></local>",
         0, 0, 0, 0, L"sip:1@h", L"", L""},
        {"remote target with kvext",
         "<remote><target uri=\"sip:1234@host\" kvext=\"5678\"><param pname=\"+kelvane-zj-line\" pval=\"2\"/></target></remote>",
         0, 0, 0, -1, L"", L"sip:5678@host", L""},
        {"remote target with empty kvext", "<remote><target uri=\"sip:1234@host\" kvext=\"\"/></remote>", 0, 0, 0, -1, L"",
         L"sip:1234@host", L""},
        // The host keeps its digits when the user part is replaced.
        {"kvext leaves the host alone", "<remote><target uri=\"sip:12@10.0.0.12\" kvext=\"34\"/></remote>", 0, 0, 0, -1,
         L"", L"sip:34@10.0.0.12", L""},
        {"UTF-8 display decoded", "<remote><identity display=\"Ren\xC3\xA9\">sip:r@h</identity></remote>", 0, 0, 0, -1, L"",
         L"", L"Ren\u00E9"},
        {"remote before local",
         "<remote><target uri=\"sip:r@h\"/></remote><local><target uri=\"sip:l@h\"/></local>", 0, 0, 0, -1, L"sip:l@h",
         L"sip:r@h", L""},
        {"remote target without a user part keeps its uri", "<remote><target uri=\"sip:host\" kvext=\"5\"/></remote>", 0,
         0, 0, -1, L"", L"sip:host", L""},
    };
    for (const DialogCase& c : cases) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(OneDialog(c.inside)))) << c.name;
        // The checks below index entry 0, so a wrong count has to end the test here.
        ASSERT_EQ(event.m_Dialogs.GetSize(), 1u) << c.name;
        const CDialogInfo& dialog = event.m_Dialogs[0];
        EXPECT_EQ(dialog.m_nState, c.state) << c.name;
        EXPECT_EQ(dialog.m_nHoldState, c.hold) << c.name;
        EXPECT_EQ(dialog.m_nAlertInfo, c.alert) << c.name;
        EXPECT_EQ(dialog.m_Local.m_nLine, c.localLine) << c.name;
        EXPECT_EQ(W(dialog.m_Local.m_sTarget), c.localTarget) << c.name;
        EXPECT_EQ(W(dialog.m_Remote.m_sTarget), c.remoteTarget) << c.name;
        // This holds even for the row whose remote target carries a line parameter of 2: the line
        // is taken from the local side alone.
        EXPECT_EQ(dialog.m_Remote.m_nLine, -1) << c.name;
        EXPECT_EQ(W(dialog.m_Remote.m_sDisplay), c.remoteDisplay) << c.name;
    }
}

// Writers order a dialog's children as they like (one puts "remote" first): every order of the five
// reads the same record.
TEST(DialogBody, ChildrenInEveryOrderReadTheSameRecord)
{
    std::vector<std::string> children = {
        "<state>confirmed</state>",
        "<kv:hold-state>held</kv:hold-state>",
        "<kv:alert-info>intercom</kv:alert-info>",
        "<local><identity>sip:bob@h</identity><target uri=\"sip:bob@h\"><param pname=\"+kelvane-zj-line\" "
        "pval=\"2\"/></target></local>",
        "<remote><identity display=\"Carol\">sip:carol@h</identity><target uri=\"sip:carol@10.0.0.9\"/></remote>",
    };
    // next_permutation steps through the orders in ascending sequence and returns false after the
    // last one, so it visits them all only when it starts from the sorted order.
    std::sort(children.begin(), children.end());
    int orders = 0;
    // The body runs before the first step, so the sorted order itself is tested too.
    do {
        std::string inside;
        for (const std::string& child : children)
            inside += child;
        // Adds the current order of children to any failure message in this pass; without it a
        // failure would not tell which order broke.
        SCOPED_TRACE(inside);
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(OneDialog(inside))));
        ASSERT_EQ(event.m_Dialogs.GetSize(), 1u);
        const CDialogInfo& dialog = event.m_Dialogs[0];
        EXPECT_EQ(dialog.m_nState, 3);
        EXPECT_EQ(dialog.m_nHoldState, 1);
        EXPECT_EQ(dialog.m_nAlertInfo, 4);
        // The identity is the text of the element, while the display name below is an attribute of
        // it.
        EXPECT_EQ(W(dialog.m_Local.m_sIdentity), L"sip:bob@h");
        EXPECT_EQ(dialog.m_Local.m_nLine, 2);
        EXPECT_EQ(W(dialog.m_Remote.m_sIdentity), L"sip:carol@h");
        EXPECT_EQ(W(dialog.m_Remote.m_sDisplay), L"Carol");
        EXPECT_EQ(W(dialog.m_Remote.m_sTarget), L"sip:carol@10.0.0.9");
        ++orders;
    } while (std::next_permutation(children.begin(), children.end()));
    // Five different children have 5! = 120 orders. Two equal children would halve that to 60, so
    // this count also guards the list above.
    EXPECT_EQ(orders, 120);
}

TEST(DialogBody, EntitiesAndDocumentState)
{
    // With kvext the root gives two entities: the address as sent, then the same address with its
    // user part replaced. Without kvext there is one. A root with no entity still gives one entry,
    // an empty string. A missing state reads 1, the same as partial, whereas full reads 0.
    struct Case {
        std::string root;
        int state;
        std::vector<std::wstring> entities;
    } cases[] = {
        {" entity=\"sip:1234@host\" kvext=\"5678\" state=\"partial\"", 1, {L"sip:1234@host", L"sip:5678@host"}},
        {" entity=\"sip:1234@host\" state=\"full\"", 0, {L"sip:1234@host"}},
        {"", 1, {L""}},
        // No user part to replace: the address stays.
        {" entity=\"sip:host\" kvext=\"5678\"", 1, {L"sip:host", L"sip:host"}},
    };
    for (const Case& c : cases) {
        CDialogStateEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(DialogInfo(c.root, ""))));
        EXPECT_EQ(event.m_nDocumentState, c.state) << c.root;
        // The loop below uses the expected size to index the parsed list, so the sizes must match
        // first.
        ASSERT_EQ(event.m_Entities.GetSize(), c.entities.size()) << c.root;
        for (unsigned int i = 0; i < c.entities.size(); ++i)
            EXPECT_EQ(W(event.m_Entities[i]), c.entities[i]) << c.root;
    }
}

TEST(DialogBody, ExtractKvext)
{
    // The rows show the steps on a single string. Without "@" nothing changes, and even the kvext
    // text stays. Otherwise the kvext part is removed, quoted or not, and its value replaces the
    // text between the scheme's colon and "@"; of two kvext parts the last wins, so 1234 becomes
    // 2. Other text after the host is kept but joined with ";", so "host x" becomes "host;x". If
    // the user part is empty, or no colon stands before "@", the kvext is dropped and the user is
    // left alone.
    struct Case {
        const wchar_t* address;
        const wchar_t* expected;
    } cases[] = {
        {L"sip:1234-host kvext=\"5678\"", L"sip:1234-host kvext=\"5678\""},
        {L"sip:1234@host", L"sip:1234@host"},
        {L"sip:1234@host kvext=\"5678\"", L"sip:5678@host"},
        {L"sip:1234@host;user=phone kvext=5678", L"sip:5678@host;user=phone"},
        {L"sip:1234@host x kvext=\"5678\"", L"sip:5678@host;x"},
        {L"sip:1234@host kvext=\"1\" kvext=\"2\"", L"sip:2@host"},
        {L"sip:12@10.0.0.12 kvext=\"34\"", L"sip:34@10.0.0.12"},
        {L"sip:@host kvext=\"5\"", L"sip:@host"},
        {L"1234@host:5060 kvext=\"5\"", L"1234@host:5060"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(CDialogUser::extractKvext(c.address)), c.expected) << c.address;
}

TEST(DialogBody, RefusedBodies)
{
    CDialogStateEvent notXml;
    // A tag that is never closed is not well-formed, so this fails before any root name can be
    // compared.
    EXPECT_FALSE(notXml.ParseXML(L"<dialog-info"));
    EXPECT_FALSE(W(notXml.GetLastError()).empty());

    Utils::CStringW other = L"<reginfo/>";
    CDialogStateEvent wrongRoot;
    EXPECT_FALSE(wrongRoot.ParseXML(other));
    // The message names the root element that was expected and ends with the refused body.
    EXPECT_EQ(W(wrongRoot.GetLastError()), WithBody(L"\"dialog-info\" Element not found in XML", other));
}

} // namespace
