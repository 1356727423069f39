// The message-summary reader: the status from the value of its own line, the account to the end of
// its line, the extension number as address.

#include <gtest/gtest.h>

#include "message/sipevents/MWIEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::Fixture;
using sipevents_test::W;

namespace {

struct MwiCase {
    const char* name;
    std::string body;
    int status;
    const wchar_t* address;
    const wchar_t* account;
};

TEST(MessageSummaryBody, ReadsStatusAccountAndAddress)
{
    const MwiCase cases[] = {
        {"two lines with CR LF", "Messages-Waiting: yes\r\nMessage-Account: sip:1234@host\r\n", 1, L"sip:1234@host",
         L"sip:1234@host"},
        {"quoted extension", "Messages-Waiting: yes\r\nMessage-Account: sip:1234@host;kvext=\"5678\"\r\n", 1, L"5678",
         L"sip:1234@host"},
        {"unquoted extension is not taken", "Messages-Waiting: no\r\nMessage-Account: sip:1234@host;kvext=5678\r\n", 2,
         L"sip:1234@host", L"sip:1234@host"},
        {"upper case lowered", "MESSAGES-WAITING: YES\r\nMESSAGE-ACCOUNT: SIP:ABC@HOST\r\n", 1, L"sip:abc@host",
         L"sip:abc@host"},
        // The value of the status line decides, not a "yes" elsewhere.
        {"no with yes in the account", "Messages-Waiting: no\r\nMessage-Account: sip:yesenia@host\r\n", 2,
         L"sip:yesenia@host", L"sip:yesenia@host"},
        {"yes only in the account", "Messages-Waiting: maybe\r\nMessage-Account: sip:yes@nowhere\r\n", 0,
         L"sip:yes@nowhere", L"sip:yes@nowhere"},
        {"neither word", "Messages-Waiting: \r\nMessage-Account: sip:1@h\r\n", 0, L"sip:1@h", L"sip:1@h"},
        {"no blank after the colons", "Messages-Waiting:yes\nMessage-Account:sip:1@h\n", 1, L"sip:1@h", L"sip:1@h"},
        {"account without a value", "Messages-Waiting: yes\r\nMessage-Account:\r\nVoice-Message: 1/0\r\n", 1, L"",
         L""},
        {"extension in a later piece", "Messages-Waiting: yes\r\nMessage-Account: sip:1@h;user=phone;kvext=\"9\"\r\n", 1,
         L"9", L"sip:1@h"},
    };
    for (const MwiCase& c : cases) {
        CMWIEvent event;
        EXPECT_TRUE(event.ParseXML(Bytes(c.body))) << c.name;
        EXPECT_EQ(event.GetMessageWaitingStatus(), c.status) << c.name;
        EXPECT_EQ(W(event.GetMessageWaitingAddress()), c.address) << c.name;
        EXPECT_EQ(W(event.GetMessageWaitingAccount()), c.account) << c.name;
    }
}

TEST(MessageSummaryBody, RfcBodiesEndTheAccountAtItsLine)
{
    const MwiCase cases[] = {
        {"rfc3842-summary.txt", "", 1, L"sip:alice@vmail.example.com", L"sip:alice@vmail.example.com"},
        {"mwi-no-with-yes-in-account.txt", "", 2, L"sip:yesenia@vmail.example.com", L"sip:yesenia@vmail.example.com"},
    };
    for (const MwiCase& c : cases) {
        CMWIEvent event;
        EXPECT_TRUE(event.ParseXML(Fixture(c.name))) << c.name;
        EXPECT_EQ(event.GetMessageWaitingStatus(), c.status) << c.name;
        EXPECT_EQ(W(event.GetMessageWaitingAddress()), c.address) << c.name;
        EXPECT_EQ(W(event.GetMessageWaitingAccount()), c.account) << c.name;
    }
}

TEST(MessageSummaryBody, MissingLinesFailWithTheLowerCasedBody)
{
    CMWIEvent empty;
    EXPECT_FALSE(empty.ParseXML(L""));
    EXPECT_EQ(W(empty.GetLastError()), L"Messages-Waiting not found in: \n");

    // The account is optional (RFC 3842): the summary is then the subscribed account's own.
    CMWIEvent noAccount;
    EXPECT_TRUE(noAccount.ParseXML(L"Messages-Waiting: YES\r\n"));
    EXPECT_EQ(noAccount.GetMessageWaitingStatus(), 1);
    EXPECT_EQ(W(noAccount.GetMessageWaitingAccount()), L"");
    EXPECT_EQ(W(noAccount.GetMessageWaitingAddress()), L"");
}

// The new messages of the voice line; other classes, a missing line and junk give none.
TEST(MessageSummaryBody, ReadsTheNewVoiceMessages)
{
    const std::pair<std::string, int> cases[] = {
        {"Messages-Waiting: yes\r\nMessage-Account: sip:a@h\r\nVoice-Message: 2/0 (0/0)\r\n", 2},
        {"Messages-Waiting: yes\r\nVoice-Message:12/3\r\n", 12},
        {"Messages-Waiting: yes\r\nFax-Message: 4/0\r\nVoice-Message: 1/1\r\n", 1},
        {"Messages-Waiting: no\r\nMessage-Account: sip:a@h\r\n", -1},
        {"Messages-Waiting: yes\r\nVoice-Message: many\r\n", -1},
        {"Messages-Waiting: yes\r\nVoice-Message: 99999999999999999999/0\r\n", 999999},
        // "voice-message" in an account is not the line.
        {"Messages-Waiting: yes\r\nMessage-Account: sip:voice-message@h\r\n", -1},
    };
    for (const auto& [body, count] : cases) {
        CMWIEvent event;
        EXPECT_TRUE(event.ParseXML(Bytes(body))) << body;
        EXPECT_EQ(event.GetNewVoiceMessages(), count) << body;
    }
}

} // namespace
