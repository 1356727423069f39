// The feature status and profile event readers.

#include <gtest/gtest.h>

#include <string>

#include "../core/LogCapture.h"
#include "message/sipevents/KelvaneFeatureStatusEvent.h"
#include "message/sipevents/WQSProfileEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::W;
using sipevents_test::WithBody;

namespace {

// Checks two readers: CKelvaneFeatureStatusEvent, which reads root attributes and a list of
// features with parameters, and CWQSProfileEvent, which reads a name, a time and a code in that
// order. FeatureStatus() and ProfileEvent() build the bodies; rootAttributes is pasted straight
// after the tag name and so must begin with a blank when not empty. The tests for refused input
// also capture the log, because both readers write a line there as well as setting the last error.
std::string FeatureStatus(const std::string& rootAttributes, const std::string& inside)
{
    return "<?xml version=\"1.0\"?><feature-status" + rootAttributes + ">" + inside + "</feature-status>";
}

TEST(FeatureStatusBody, RootAttributes)
{
    // The version is read from its leading digits: "7x" gives 7, while "abc" and " 3" give 0, the
    // same as a missing attribute. The kvext column holds the attribute as sent, even in the last
    // row, where the entity has no user part and so stays unchanged. The state is kept as text
    // here, not mapped to a number as in the dialog reader.
    struct Case {
        std::string root;
        int version;
        const wchar_t* entity;
        const wchar_t* kvext;
        const wchar_t* state;
    } cases[] = {
        {" entity=\"sip:1234@host\"", 0, L"sip:1234@host", L"", L""},
        {" version=\"3\" state=\"full\"", 3, L"", L"", L"full"},
        {" version=\"abc\"", 0, L"", L"", L""},
        {" version=\" 3\"", 0, L"", L"", L""},
        {" version=\"7x\"", 7, L"", L"", L""},
        {" entity=\"sip:1234@host\" kvext=\"5678\"", 0, L"sip:5678@host", L"5678", L""},
        // Only the user part is replaced: the host keeps its digits.
        {" entity=\"sip:12@10.0.0.12\" kvext=\"34\"", 0, L"sip:34@10.0.0.12", L"34", L""},
        {" entity=\"sip:host\" kvext=\"34\"", 0, L"sip:host", L"34", L""},
    };
    for (const Case& c : cases) {
        CKelvaneFeatureStatusEvent event;
        ASSERT_TRUE(event.ParseXML(Bytes(FeatureStatus(c.root, "")))) << c.root;
        EXPECT_EQ(event.GetVersion(), c.version) << c.root;
        EXPECT_EQ(W(event.GetEntity()), c.entity) << c.root;
        EXPECT_EQ(W(event.m_sKvext), c.kvext) << c.root;
        EXPECT_EQ(W(event.GetState()), c.state) << c.root;
        EXPECT_EQ(event.GetFeatureList().GetSize(), 0u) << c.root;
    }
}

TEST(FeatureStatusBody, FeaturesAndParameters)
{
    CKelvaneFeatureStatusEvent event;
    ASSERT_TRUE(event.ParseXML(Bytes(FeatureStatus(
        " entity=\"sip:1@h\"",
        "<feature name=\"dnd\" status=\"on\"><param pname=\"a\" pval=\"1\"/>"
        "<param pname=\"b\" pval=\"2\" kvext=\"99\"/><param pname=\"c\" pval=\"3\" kvext=\"\"/><other/></feature>"
        "<note><feature name=\"nested\"/></note>"
        "<feature name=\"cfwd\"/>"))));
    // The list is bound by reference and belongs to the event, so the event must outlive it.
    Utils::CArray<CFeature>& features = event.GetFeatureList();
    // Three feature elements are sent but two are counted: the one inside note is not a direct
    // child of the root.
    ASSERT_EQ(features.GetSize(), 2u);
    EXPECT_EQ(W(features[0].m_sName), L"dnd");
    EXPECT_EQ(W(features[0].m_sStatus), L"on");
    // The element named other is not a parameter and adds nothing to the count.
    ASSERT_EQ(features[0].m_Parameters.GetSize(), 3u);
    const wchar_t* names[] = {L"a", L"b", L"c"};
    // The second value is 99 and not 2, because a non-empty kvext replaces pval. The empty kvext
    // on the third parameter leaves its 3 in place.
    const wchar_t* values[] = {L"1", L"99", L"3"};
    for (unsigned int i = 0; i < 3; ++i) {
        EXPECT_EQ(W(features[0].m_Parameters[i].m_sName), names[i]);
        EXPECT_EQ(W(features[0].m_Parameters[i].m_sValue), values[i]);
    }
    EXPECT_EQ(W(features[1].m_sName), L"cfwd");
    EXPECT_EQ(W(features[1].m_sStatus), L"");
    EXPECT_EQ(features[1].m_Parameters.GetSize(), 0u);
}

TEST(FeatureStatusBody, RefusedBodiesSetTheErrorAndLog)
{
    // The sink is declared before the scope that uses it. Locals are destroyed in reverse order,
    // so the scope ends while its sink still exists.
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);

    CKelvaneFeatureStatusEvent notXml;
    EXPECT_FALSE(notXml.ParseXML(L"<feature-status>"));
    EXPECT_FALSE(W(notXml.GetLastError()).empty());
    // The text searched for ends at the colon, so whatever follows it in the log is not pinned.
    EXPECT_TRUE(sink.Contains(L"CKelvaneFeatureStatusEvent::parseXML: xml.SetDoc failed: "));

    Utils::CStringW other = L"<features/>";
    CKelvaneFeatureStatusEvent wrongRoot;
    EXPECT_FALSE(wrongRoot.ParseXML(other));
    EXPECT_EQ(W(wrongRoot.GetLastError()), WithBody(L"feature-status element is not found in XML.", other));
    // The log line and the last error are worded differently, so each has its own check and a
    // change to one does not cover the other.
    EXPECT_TRUE(sink.Contains(L"CKelvaneFeatureStatusEvent::parseXML: feature-status element is not found: "));
}

// The children are pasted in exactly as given, since their order is part of what the cases test.
std::string ProfileEvent(const std::string& inside)
{
    return "<?xml version=\"1.0\"?><event>" + inside + "</event>";
}

TEST(ProfileEventBody, NamesAndCodesByTable)
{
    // A valid time and code follow the name in each body, so a name that needs them is not refused
    // for another reason.
    for (const SWord& row : kProfileEventNames) {
        CWQSProfileEvent event;
        std::string name(row.word, row.word + wcslen(row.word));
        ASSERT_TRUE(event.ParseXML(Bytes(ProfileEvent("<eventName>" + name + "</eventName><eventTime>t</eventTime>"
                                                      "<eventCode>0</eventCode>"))))
            << name;
        EXPECT_EQ(event.GetEventName(), row.value);
    }
    // Reload is used because its code is read; the cases below show that Reboot leaves the code at
    // -1.
    for (const SWord& row : kProfileEventCodes) {
        CWQSProfileEvent event;
        std::string code(row.word, row.word + wcslen(row.word));
        ASSERT_TRUE(event.ParseXML(Bytes(
            ProfileEvent("<eventName>Reload</eventName><eventTime>t</eventTime><profileCode>" + code + "</profileCode>"))));
        EXPECT_EQ(event.GetEventCode(), row.value);
    }
    CWQSProfileEvent setters;
    EXPECT_FALSE(setters.SetEventName(L""));
    EXPECT_FALSE(setters.SetEventTimeStamp(L""));
    // The code must match a table word exactly. " 1", "1 " and "01" would all pass a conversion to
    // a number, yet they are refused, so replacing the lookup with a conversion would break this.
    for (const wchar_t* code : {L"", L"6", L" 1", L"1 ", L"01", L"-1"})
        EXPECT_FALSE(setters.SetEventCode(code)) << code;
}

TEST(ProfileEventBody, Cases)
{
    // The name, the time and the code are searched for in turn, each after the one before. With
    // the time ahead of the name, the name is still read as 1 and the time is then reported as not
    // found. Fields read before a failure keep their values, and -1 marks one that was never set.
    // A value that is present but unknown, such as code 6 or the name "reload", gets the same
    // "data empty" message as an empty element.
    struct Case {
        const char* name;
        std::string inside;
        bool ok;
        int eventName;
        int eventCode;
        const wchar_t* error;  // fixed text before the body; null for success
    } cases[] = {
        {"reboot leaves the code unread", "<eventName>Reboot</eventName><eventTime>now</eventTime><eventCode>9</eventCode>",
         true, 1, -1, nullptr},
        {"reload with profileCode", "<eventName>Reload</eventName><eventTime>now</eventTime><profileCode>3</profileCode>",
         true, 0, 3, nullptr},
        {"reload with eventCode", "<eventName>Reload</eventName><eventTime>now</eventTime><eventCode>3</eventCode>", true,
         0, 3, nullptr},
        {"reload with code 6", "<eventName>Reload</eventName><eventTime>now</eventTime><eventCode>6</eventCode>", false,
         0, -1, L"EVENTCODE Element data empty in XML"},
        {"reload with an empty code", "<eventName>Reload</eventName><eventTime>now</eventTime><profileCode/>", false, 0,
         -1, L"EVENTCODE Element data empty in XML"},
        {"lower-case name", "<eventName>reload</eventName><eventTime>now</eventTime>", false, -1, -1,
         L"EVENTNAME Element data empty in XML"},
        {"time before name", "<eventTime>now</eventTime><eventName>Reboot</eventName>", false, 1, -1,
         L"EVENTTIME Element not found in XML"},
        {"code before time", "<eventName>Reload</eventName><eventCode>1</eventCode><eventTime>now</eventTime>", false, 0,
         -1, L"EVENTCODE Element not found in XML"},
        {"no name", "<eventTime>now</eventTime>", false, -1, -1, L"EVENTNAME Element not found in XML"},
        {"empty time", "<eventName>ReportStatus</eventName><eventTime></eventTime>", false, 2, -1,
         L"EVENTTIME Element data empty in XML"},
    };
    for (const Case& c : cases) {
        // Kept in a variable because the expected error ends with this same body.
        Utils::CStringW body = Bytes(ProfileEvent(c.inside));
        CWQSProfileEvent event;
        // EXPECT lets the pass go on after a mismatch, and the fields are compared for refused
        // bodies too.
        EXPECT_EQ(event.ParseXML(body), c.ok) << c.name;
        EXPECT_EQ(event.GetEventName(), c.eventName) << c.name;
        EXPECT_EQ(event.GetEventCode(), c.eventCode) << c.name;
        // For accepted bodies the last error is not compared, so nothing is pinned about its
        // content after success.
        if (c.error) {
            EXPECT_EQ(W(event.GetLastError()), WithBody(c.error, body)) << c.name;
        }
    }
}

TEST(ProfileEventBody, RefusedDocumentsLogALine)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    Utils::CStringW other = L"<notify/>";
    CWQSProfileEvent wrongRoot;
    EXPECT_FALSE(wrongRoot.ParseXML(other));
    EXPECT_EQ(W(wrongRoot.GetLastError()), WithBody(L"EVENT Element not found in XML", other));
    EXPECT_TRUE(sink.Contains(L"CWQSProfileEvent::parseXML: EVENT Element not found: "));
    // The body itself is logged as well, even though this document is then refused for its root.
    EXPECT_TRUE(sink.Contains(L"CWQSProfileEvent::parseXML: Parsing <notify/>"));

    CWQSProfileEvent notXml;
    EXPECT_FALSE(notXml.ParseXML(L"event"));
    EXPECT_FALSE(W(notXml.GetLastError()).empty());
    // Input that is not XML has a log line of its own, separate from the one for a wrong root.
    EXPECT_TRUE(sink.Contains(L"CWQSProfileEvent::parseXML: xml.SetDoc failed: "));
}

} // namespace
