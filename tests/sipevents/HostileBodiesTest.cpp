// Hostile bodies against every reader: refused with false and a last error, never read past their
// ends (the sanitizer build runs these), and a body over the record cap yields nothing at all.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "../core/LogCapture.h"
#include "core/Markup.h"
#include "message/sipevents/ConferenceEvent.h"
#include "message/sipevents/DialogStateEvent.h"
#include "message/sipevents/KelvaneFeatureStatusEvent.h"
#include "message/sipevents/MWIEvent.h"
#include "message/sipevents/RegistrationStateEvent.h"
#include "message/sipevents/RichPresenceEvent.h"
#include "message/sipevents/WQSProfileEvent.h"
#include "SipEventsTestSupport.h"

using namespace SipEvents;
using sipevents_test::Bytes;
using sipevents_test::ReadFixture;
using sipevents_test::W;

namespace {

// One reader: how it reads a body, its error, and how many records it kept.
struct Outcome {
    bool ok;
    std::wstring error;
    unsigned int records;
};

struct Reader {
    const char* name;
    const char* root;
    // One record of the reader's list, as written inside its root; null for a reader without records.
    const char* record;
    // A valid body, for cutting.
    const char* fixture;
    std::function<Outcome(const Utils::CStringW&)> read;
};

const Reader kReaders[] = {
    {"reginfo", "reginfo", nullptr, "rfc3680-reginfo.xml",
     [](const Utils::CStringW& body) {
         CRegistrationStateEvent event;
         bool ok = event.Parse(body);
         return Outcome{ok, W(event.GetLastError()), event.m_Registration.m_Contacts.GetSize()};
     }},
    {"dialog-info", "dialog-info", "<dialog id=\"d\"><state>confirmed</state></dialog>", "rfc4235-dialog.xml",
     [](const Utils::CStringW& body) {
         CDialogStateEvent event;
         bool ok = event.ParseXML(body);
         return Outcome{ok, W(event.GetLastError()), event.m_Dialogs.GetSize()};
     }},
    {"feature-status", "feature-status", "<feature name=\"f\"/>", nullptr,
     [](const Utils::CStringW& body) {
         CKelvaneFeatureStatusEvent event;
         bool ok = event.ParseXML(body);
         return Outcome{ok, W(event.GetLastError()), event.GetFeatureList().GetSize()};
     }},
    {"profile event", "event", nullptr, nullptr,
     [](const Utils::CStringW& body) {
         CWQSProfileEvent event;
         bool ok = event.ParseXML(body);
         return Outcome{ok, W(event.GetLastError()), 0u};
     }},
    {"pidf", "presence", "<tuple id=\"t\"><status><basic>open</basic></status></tuple>", "kamailio-pidf.xml",
     [](const Utils::CStringW& body) {
         CRichPresenceEvent event;
         bool ok = event.ParseXML(body);
         return Outcome{ok, W(event.GetLastError()), event.m_arrParsedTuples.GetSize()};
     }},
    {"rlmi", "list", "<resource uri=\"sip:a@h\"/>", "rfc4662-rlmi.xml",
     [](const Utils::CStringW& body) {
         CRichPresenceEvent event;
         bool ok = event.ParseRlmiXML(body);
         return Outcome{ok, W(event.GetLastError()), event.m_arrResources.GetSize()};
     }},
    {"conference-info", "conference-info", "<user entity=\"sip:u@h\"/>", "rfc4575-conference.xml",
     [](const Utils::CStringW& body) {
         CConferenceEvent event;
         bool ok = event.ParseXML(body);
         return Outcome{ok, W(event.GetLastError()), event.m_Participants.GetSize()};
     }},
};

std::string Nested(const std::string& root, int depth)
{
    std::string body = "<" + root + ">";
    for (int i = 0; i < depth; ++i)
        body += "<a>";
    for (int i = 0; i < depth; ++i)
        body += "</a>";
    return body + "</" + root + ">";
}

std::string Repeated(const Reader& reader, int count)
{
    std::string records;
    if (std::string(reader.root) == "reginfo") {
        records = "<registration aor=\"sip:a@h\">";
        for (int i = 0; i < count; ++i)
            records += "<contact id=\"c\"><uri>sip:a@h</uri></contact>";
        records += "</registration>";
    } else {
        std::string wrap = std::string(reader.root) == "conference-info" ? "users" : "";
        if (!wrap.empty())
            records += "<" + wrap + ">";
        for (int i = 0; i < count; ++i)
            records += reader.record;
        if (!wrap.empty())
            records += "</" + wrap + ">";
    }
    return "<" + std::string(reader.root) + " entity=\"sip:a@h\">" + records + "</" + reader.root + ">";
}

bool HasRecords(const Reader& reader)
{
    return reader.record != nullptr || std::string(reader.root) == "reginfo";
}

TEST(HostileBodies, RefusedByEveryReader)
{
    // Every log line formatted, so that the lines that carry the body are bounded too.
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    const std::string huge = "<x>" + std::string(XML::CMarkup::kMaxDocLength, 'a') + "</x>";
    for (const Reader& reader : kReaders) {
        std::string cut = reader.fixture  ? ReadFixture(reader.fixture)
                          : HasRecords(reader) ? Repeated(reader, 3)
                                               : "<event><eventName>Reload</eventName><eventTime>t</eventTime>"
                                                 "<eventCode>1</eventCode></event>";
        struct Case {
            const char* name;
            std::string body;
        } cases[] = {
            {"not XML", "this is not < a document &"},
            {"truncated", cut.substr(0, cut.size() / 2)},
            {"nested past the bound", Nested(reader.root, XML::CMarkup::kMaxDepth + 10)},
            {"8 MB", "<" + std::string(reader.root) + ">" + huge + "</" + reader.root + ">"},
            // A UTF-8 sequence cut after its first byte, at the end of the body.
            {"UTF-8 cut mid-character", "<" + std::string(reader.root) + "><display-text>J\xC3"},
            {"UTF-8 cut inside an attribute", "<" + std::string(reader.root) + " entity=\"J\xE6\x9D"},
        };
        for (const Case& c : cases) {
            Outcome outcome = reader.read(Bytes(c.body));
            EXPECT_FALSE(outcome.ok) << reader.name << ": " << c.name;
            EXPECT_FALSE(outcome.error.empty()) << reader.name << ": " << c.name;
            EXPECT_EQ(outcome.records, 0u) << reader.name << ": " << c.name;
        }
    }
}

TEST(HostileBodies, RecordCapRefusesTheWholeBodyWithALogLine)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    for (const Reader& reader : kReaders) {
        if (!HasRecords(reader))
            continue;
        Outcome atCap = reader.read(Bytes(Repeated(reader, kMaxRecordsPerBody)));
        EXPECT_TRUE(atCap.ok) << reader.name;
        EXPECT_EQ(atCap.records, static_cast<unsigned int>(kMaxRecordsPerBody)) << reader.name;

        for (int count : {kMaxRecordsPerBody + 1, 10000}) {
            sink.Clear();
            Utils::CStringW body = Bytes(Repeated(reader, count));
            Outcome over = reader.read(body);
            EXPECT_FALSE(over.ok) << reader.name << " " << count;
            EXPECT_EQ(over.records, 0u) << reader.name << " " << count;
            EXPECT_EQ(over.error.rfind(L"Body refused: more records than allowed in XML\n <", 0), 0u)
                << reader.name << " " << count;
            EXPECT_EQ(sink.Count(L"body refused, more than 1000 records"), 1) << reader.name << " " << count;
        }
    }
}

TEST(HostileBodies, NestedRecordsCountTowardsTheCap)
{
    // Few features, many parameters; few users, many endpoints.
    std::string params = "<feature-status><feature name=\"f\">";
    for (int i = 0; i < kMaxRecordsPerBody; ++i)
        params += "<param pname=\"p\" pval=\"v\"/>";
    params += "</feature></feature-status>";
    CKelvaneFeatureStatusEvent features;
    EXPECT_FALSE(features.ParseXML(Bytes(params)));
    EXPECT_EQ(features.GetFeatureList().GetSize(), 0u);

    std::string endpoints = "<conference-info><users><user>";
    for (int i = 0; i < kMaxRecordsPerBody; ++i)
        endpoints += "<endpoint/>";
    endpoints += "</user></users></conference-info>";
    CConferenceEvent conference;
    EXPECT_FALSE(conference.ParseXML(Bytes(endpoints)));
    EXPECT_EQ(conference.m_Participants.GetSize(), 0u);
}

TEST(HostileBodies, MessageSummaryText)
{
    const std::string cases[] = {
        "",
        "<xml/>",
        std::string(8 * 1024 * 1024 + 1, 'y'),
        "Messages-Wait\xC3",
    };
    for (const std::string& body : cases) {
        CMWIEvent event;
        EXPECT_FALSE(event.ParseXML(Bytes(body))) << body.substr(0, 40);
        EXPECT_FALSE(W(event.GetLastError()).empty()) << body.substr(0, 40);
    }
    // An account cut off before its colon is no account: the summary stays the mailbox's own.
    CMWIEvent truncated;
    EXPECT_TRUE(truncated.ParseXML(Bytes("Messages-Waiting: yes\r\nMessage-Acc")));
    EXPECT_EQ(W(truncated.GetMessageWaitingAccount()), L"");
    // A cut character at the end of an account is carried as it came, never read past.
    CMWIEvent cut;
    EXPECT_TRUE(cut.ParseXML(Bytes("Messages-Waiting: yes\r\nMessage-Account: sip:j\xC3")));
    EXPECT_EQ(W(cut.GetMessageWaitingAccount()), L"sip:j\xC3");
}

} // namespace
