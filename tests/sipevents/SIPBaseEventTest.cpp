// The body base, the word tables and the presence vocabularies.

#include <gtest/gtest.h>

#include "message/sipevents/ConferenceEvent.h"
#include "message/sipevents/DialogStateEvent.h"
#include "message/sipevents/KelvaneFeatureStatusEvent.h"
#include "message/sipevents/MWIEvent.h"
#include "message/sipevents/RegistrationStateEvent.h"
#include "message/sipevents/SIPBaseEvent.h"
#include "message/sipevents/WQSProfileEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::W;

namespace {

TEST(PresenceVocabulary, XpidfSubStatusReadsByTableAndWritesBack)
{
    // Every row of the text-to-value table reads as its value and writes back as the canonical text.
    const std::wstring canonical[] = {L"online", L"busy", L"away", L"away", L"onthephone",
                                      L"away", L"onaconferencecall", L"busy"};
    int i = 0;
    for (const SWord& row : kXpidfSubStatusToState) {
        Msg::etPRESENCE_STATE state = GetEnumPresenceSubStatus(row.word);
        EXPECT_EQ(state, row.value) << row.word;
        EXPECT_EQ(W(GetStringPresenceSubStatus(state)), canonical[i++]) << row.word;
    }
    for (const SWord& row : kXpidfStateToSubStatus)
        EXPECT_EQ(GetEnumPresenceSubStatus(row.word), row.value) << row.word;
    for (const wchar_t* unknown : {L"", L"Online", L"out to lunch", L"offline"})
        EXPECT_EQ(GetEnumPresenceSubStatus(unknown), Msg::ePRESENCE_STATE_OFFLINE) << unknown;
    for (int state : {-1, 1, 3, 7, 8, 9, 10, 11, 12, 13, 14, 15})
        EXPECT_EQ(W(GetStringPresenceSubStatus(static_cast<Msg::etPRESENCE_STATE>(state))), L"offline") << state;
}

TEST(PresenceVocabulary, XpidfStatusIsOpenOnlyForOnline)
{
    EXPECT_EQ(GetEnumPresenceStatus(L"open"), Msg::ePRESENCE_STATE_ONLINE);
    for (const wchar_t* text : {L"Open", L"", L"closed", L" open"})
        EXPECT_EQ(GetEnumPresenceStatus(text), Msg::ePRESENCE_STATE_OFFLINE) << text;
    EXPECT_EQ(W(GetStringPresenceStatus(Msg::ePRESENCE_STATE_ONLINE)), L"open");
    for (int state : {-1, 1, 2, 3, 6, 15})
        EXPECT_EQ(W(GetStringPresenceStatus(static_cast<Msg::etPRESENCE_STATE>(state))), L"closed") << state;
}

TEST(PresenceVocabulary, ActivityAndPhoneStateNames)
{
    const wchar_t* expected[] = {
        L"unavailable", L"available", L"appointment", L"away", L"breakfast", L"busy", L"dinner",
        L"holiday", L"in-transit", L"looking-for-work", L"meal", L"meeting", L"on-the-phone",
        L"performance", L"permanent-absence", L"playing", L"presentation", L"shopping", L"sleeping",
        L"spectator", L"steering", L"travel", L"tv", L"vacation", L"working", L"worship", L"unknown",
        L"none"};
    static_assert(sizeof(expected) / sizeof(expected[0]) == ePresenceStateCount);
    for (int i = 0; i < ePresenceStateCount; ++i)
        EXPECT_EQ(std::wstring(pszPresenceState[i]), expected[i]) << i;
    EXPECT_EQ(std::wstring(pszPresenceState[eOnThePhone]), L"on-the-phone");
    const wchar_t* phone[] = {L"unknown", L"onhook", L"do-not-disturb", L"on-a-call", L"on-a-conference-call"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(std::wstring(pszKelvaneExtendedPresenceState[i]), phone[i]) << i;
}

TEST(BodyBase, LastErrorFormatsOnlyWithAnArgumentAndSurvivesASuccess)
{
    CDialogStateEvent event;
    event.SetLastError(L"kept %ls as it is", nullptr);
    EXPECT_EQ(W(event.GetLastError()), L"kept %ls as it is");
    event.SetLastError(L"value %ls", L"x");
    EXPECT_EQ(W(event.GetLastError()), L"value x");

    EXPECT_FALSE(event.ParseXML(L"<other/>"));
    Utils::CStringW failure = event.GetLastError();
    EXPECT_TRUE(event.ParseXML(L"<dialog-info entity=\"sip:a@b\"/>"));
    EXPECT_EQ(W(event.GetLastError()), W(failure));

    // Deleting through the base reaches the reader's own destructor (ASan would see the leak).
    CSIPBaseEvent* readers[] = {new CDialogStateEvent, new CMWIEvent, new CKelvaneFeatureStatusEvent,
                                new CWQSProfileEvent, new CConferenceEvent};
    for (CSIPBaseEvent* reader : readers) {
        EXPECT_TRUE(W(reader->ConstructXML()).empty());
        delete reader;
    }
}

TEST(BodyBase, UserPartReplacementTouchesOnlyTheUserPart)
{
    struct Case {
        const wchar_t* address;
        const wchar_t* extension;
        const wchar_t* expected;
    } cases[] = {
        {L"sip:1234@host", L"5678", L"sip:5678@host"},
        // The same digits in the host stay.
        {L"sip:12@10.0.0.12", L"34", L"sip:34@10.0.0.12"},
        {L"sip:1234@host;user=phone", L"5678", L"sip:5678@host;user=phone"},
        // No user part: nothing to replace.
        {L"sip:@host", L"5678", L"sip:@host"},
        {L"sip:host", L"5678", L"sip:host"},
        {L"1234@host:5060", L"5678", L"1234@host:5060"},
        {L"sip:1234@host", L"", L"sip:1234@host"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(ReplaceUserPart(c.address, c.extension)), c.expected) << c.address;
}

} // namespace
