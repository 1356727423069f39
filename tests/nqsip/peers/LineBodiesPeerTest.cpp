// Event bodies as a notifier sends them reach the application through LineGetAttachment byte
// for byte, with their whole media type: message-waiting counts with their Voice-Message lines,
// a dialog document and a presence document. Kamailio's presence server notifies what sipp
// published to it (the counts as they were, the XML documents as the server writes them out
// again); sipp as the notifier, reached through Kamailio as proxy, sends each body unchanged.

#include <gtest/gtest.h>

#include "LineSetPeerSupport.h"

using namespace linesetpeer;

namespace {

// One row drives a whole pass of a test: package becomes the Event header, the package subscribed
// to and the scenario's file name, and type is both the Content-Type sent and the one expected
// back. The lines are kept without line ends because the same row is joined with LF for the sipp
// scenario and with CR LF for the comparison. An empty notified means that the published body is
// expected unchanged.
struct BodyRow {
    const char* package;
    const char* type;
    std::vector<std::string> lines;
    // The body as the notifier sends it when that is not the body published: the presence
    // server writes XML documents out again (LF line ends, its own layout and version).
    std::string notified;
};

// The row's lines, each ended as given.
std::string Joined(const BodyRow& row, const char* end)
{
    // The last line gets its end too: {"a", "b"} with CR LF gives "a\r\nb\r\n", 6 bytes.
    std::string text;
    for (const std::string& line : row.lines)
        text += line + end;
    return text;
}

// The body as it goes on the wire: every line ends in CR LF.
std::string Wire(const BodyRow& row) { return Joined(row, "\r\n"); }

// A notifier that grants the subscription and sends one NOTIFY with the row's body.
std::string NotifierScenario(const BodyRow& row)
{
    // LF here, not Wire: sipp itself ends the lines of a message with CR LF when it sends, so the
    // bytes on the wire are those that Wire gives.
    const std::string body = Joined(row, "\n");
    // The NOTIFY runs in the dialog that the SUBSCRIBE opened, with the roles turned round: the
    // caught To becomes its From and the caught From its To. The tag expression must stay the same
    // in the 200 and in the NOTIFY, or the two no longer name one dialog. rrs keeps the recorded
    // route that [routes] replays, so the NOTIFY goes back through the proxy. The body stands
    // unescaped in the CDATA section and so must not contain "]]>".
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"notifier\">\n"
                       "<recv request=\"SUBSCRIBE\" rrs=\"true\">\n<action>\n"
                       "<ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" assign_to=\"caller\" />\n"
                       "<ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"callee\" />\n"
                       "</action>\n</recv>\n<send>\n<![CDATA[\n"
                       "SIP/2.0 200 OK\n[last_Via:]\n[last_Record-Route:]\n[last_From:]\n"
                       "[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
                       "Contact: <sip:[local_ip]:[local_port];transport=[transport]>\nExpires: 60\n"
                       "Content-Length: 0\n\n]]>\n</send>\n<send retrans=\"500\">\n<![CDATA[\n"
                       "NOTIFY [next_url] SIP/2.0\nVia: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                       "[routes]\nFrom: [$callee];tag=[pid]SIPpTag01[call_number]\nTo: [$caller]\nCall-ID: [call_id]\n"
                       "CSeq: [cseq] NOTIFY\nContact: <sip:[local_ip]:[local_port];transport=[transport]>\n"
                       "Max-Forwards: 70\nEvent: ") +
           row.package + "\nSubscription-State: active;expires=60\nContent-Type: " + row.type +
           "\nContent-Length: [len]\n\n" + body +
           "]]>\n</send>\n<recv response=\"200\" />\n<Reference variables=\"caller,callee\" />\n</scenario>\n";
}

// The first "type:handle:length" of an event's attachment list.
bool FirstAttachment(const std::string& payload, std::string& type, std::string& handle, int& length)
{
    // Given "&attachments=application/pidf+xml:7:120&x=1", the text from 13 characters on
    // ("&attachments=") up to the next '&' is cut out, which yields the type
    // "application/pidf+xml", the handle "7" and the length 120. The three results are written
    // only when the function returns true.
    const size_t at = payload.find("&attachments=");
    if (at == std::string::npos)
        return false;
    // The search for the closing '&' starts at + 1 to step over the one that begins the key. With
    // no further '&' the count becomes huge and substr stops at the end of the payload.
    const std::string list = payload.substr(at + 13, payload.find('&', at + 1) - at - 13);
    // If there is no colon at all, first + 1 wraps to 0 and the second search fails as well, so
    // the test below catches both cases.
    const size_t first = list.find(':'), second = list.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    type = list.substr(0, first);
    handle = list.substr(first + 1, second - first - 1);
    // atoi stops at the first character that is not a digit, so further entries in the list do not
    // disturb the length.
    length = std::atoi(list.c_str() + second + 1);
    return true;
}

// The message-waiting counts as a sipp PUBLISH gives them to the presence server.
std::string PublishScenario(const BodyRow& row)
{
    // The presence test uses this for its XML rows as well as for the counts. The publication
    // lasts 3600 s, well beyond the 60 s of the subscription that reads it.
    const std::string body = Joined(row, "\n");
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"publisher\">\n"
                       "<send retrans=\"500\">\n<![CDATA[\n"
                       "PUBLISH sip:alice@127.0.0.1:[remote_port] SIP/2.0\n"
                       "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                       "From: <sip:voicemail@127.0.0.1>;tag=[pid]pub[call_number]\nTo: <sip:alice@127.0.0.1>\n"
                       "Call-ID: [call_id]\nCSeq: 1 PUBLISH\nMax-Forwards: 70\nEvent: ") +
           row.package + "\nExpires: 3600\nContent-Type: " + row.type + "\nContent-Length: [len]\n\n" + body +
           "]]>\n</send>\n<recv response=\"200\" />\n</scenario>\n";
}

class LineBodiesPeer : public LineManagerPeer {};

// Kamailio with its presence server in place of the registrar and proxy.
class LinePresenceBodiesPeer : public LineManagerPeer {
protected:
    // gtest runs the constructor before SetUp, so the configuration and its tables are chosen
    // before any set-up code runs.
    LinePresenceBodiesPeer()
    {
        kamailio.configFile = "presence-kamailio.cfg";
        kamailio.tables = {"presentity", "active_watchers", "watchers", "xcap"};
    }
};

// The application reads the first attachment of a notification: its type and bytes.
void ExpectFirstAttachment(const std::string& lineSet, int id, const std::string& notified, const BodyRow& row)
{
    // A failed ASSERT leaves only this helper, not the test that called it, so the caller still
    // goes on to destroy its line.
    std::string type, handle;
    int length = 0;
    ASSERT_TRUE(FirstAttachment(notified, type, handle, length)) << notified;
    // The four message-summary lines of the presence test hold 21 + 36 + 24 + 22 = 103 characters;
    // with four CR LF the expected length is 111.
    const std::string expected = row.notified.empty() ? Wire(row) : row.notified;
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(length, (int)expected.size());
    // The 16 spare bytes let a body that is slightly too long arrive and show up as a difference.
    std::vector<char> buffer(expected.size() + 16, 0);
    sLMContent part{};
    part.data = buffer.data();
    // On the way in length is the room in the buffer; after the call it is read as the size of the
    // body.
    part.length = (int32_t)buffer.size();
    std::string name = lineSet;
    ASSERT_EQ(LineGetAttachment(name.data(), id, T(handle.c_str()), &part, 0), NQSIP::kSuccess);
    EXPECT_STREQ(part.contentType, row.type);
    // Built from pointer and length, so the comparison needs no terminator and does not stop at a
    // zero byte.
    EXPECT_EQ(std::string(part.data, (size_t)part.length), expected);
}

TEST_F(LinePresenceBodiesPeer, PublishedBodiesNotifiedByThePresenceServer)
{
    // The notified texts hold the server's own rewriting: double quotes for single ones in the
    // presence document, and new indentation and version 1 instead of 0 in the dialog document.
    const BodyRow rows[] = {
        {"message-summary",
         "application/simple-message-summary",
         {"Messages-Waiting: yes", "Message-Account: sip:alice@127.0.0.1", "Voice-Message: 2/8 (1/2)",
          "Fax-Message: 0/1 (0/0)"},
         ""},
        {"presence",
         "application/pidf+xml",
         {"<?xml version='1.0' encoding='UTF-8'?>",
          "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='sip:alice@127.0.0.1'>",
          "<tuple id='t1'><status><basic>open</basic></status></tuple>", "</presence>"},
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
         "entity=\"sip:alice@127.0.0.1\">\n<tuple id=\"t1\"><status><basic>open</basic></status></tuple>\n"
         "</presence>\n"},
        {"dialog",
         "application/dialog-info+xml",
         {"<?xml version=\"1.0\"?>",
          "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" "
          "entity=\"sip:alice@127.0.0.1\">",
          "<dialog id=\"as7d900as8\" direction=\"initiator\"><state>confirmed</state></dialog>", "</dialog-info>"},
         "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
         "state=\"full\" entity=\"sip:alice@127.0.0.1\">\n  <dialog id=\"as7d900as8\" direction=\"initiator\">\n"
         "    <state>confirmed</state>\n  </dialog>\n</dialog-info>\n"},
    };
    // mkdtemp writes the chosen name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/linebodies-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const BodyRow& row : rows) {
        SCOPED_TRACE(row.package);
        const std::string scenario = dir + "/" + row.package + ".xml";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before sipp reads it.
        std::ofstream(scenario) << PublishScenario(row);
        Sipp publisher;
        ASSERT_TRUE(publisher.Start({"-sf", scenario, "127.0.0.1:" + std::to_string(kamailio.port), "-m", "1"}));
        // The publisher must have its 200 before the subscription starts, so that the first
        // notification already carries the published body.
        EXPECT_EQ(publisher.Wait(10000), 0) << publisher.Log() << kamailio.Log();

        int id = -1;
        ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
        std::string target = "sip:alice@127.0.0.1:" + std::to_string(kamailio.port);
        ASSERT_EQ(LineSubscribe(name.data(), id, target.data(), T(row.package), 60, nullptr, 0, 0, 16),
                  NQSIP::kSuccess);
        // Only the first digit is checked, so 200 and 202 both pass.
        ASSERT_TRUE(Contains(WaitEvent("SUBSCRIBE_RESPONSE"), "&responseCode=2")) << seen << kamailio.Log();
        ExpectFirstAttachment(name, id, WaitEvent("REMOTE_NOTIFICATION"), row);
        DestroyLine(name.data(), id, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

TEST_F(LineBodiesPeer, NotifiedBodiesReachTheApplicationByteForByte)
{
    // With notified empty in each row, the bytes expected are those sipp sent, single quotes
    // included.
    const BodyRow rows[] = {
        {"message-summary",
         "application/simple-message-summary",
         {"Messages-Waiting: yes", "Message-Account: sip:alice@127.0.0.1", "Voice-Message: 2/8 (1/2)",
          "Fax-Message: 0/1"},
         ""},
        {"dialog",
         "application/dialog-info+xml",
         {"<?xml version=\"1.0\"?>",
          "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"0\" state=\"full\" "
          "entity=\"sip:bob@127.0.0.1\">",
          "<dialog id=\"as7d900as8\" direction=\"initiator\"><state>confirmed</state></dialog>", "</dialog-info>"},
         ""},
        {"presence",
         "application/pidf+xml",
         {"<?xml version='1.0' encoding='UTF-8'?>",
          "<presence xmlns='urn:ietf:params:xml:ns:pidf' entity='sip:bob@127.0.0.1'>",
          "<tuple id='t1'><status><basic>open</basic></status><note>In a meeting, back at 3</note></tuple>",
          "</presence>"},
         ""},
    };
    char tmpl[] = "/tmp/linebodies-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const BodyRow& row : rows) {
        SCOPED_TRACE(row.package);
        const std::string scenario = dir + "/" + row.package + ".xml";
        std::ofstream(scenario) << NotifierScenario(row);
        Sipp far;
        // No target address is given: sipp waits here for the SUBSCRIBE and ends after one call.
        ASSERT_TRUE(far.Start({"-sf", scenario, "-m", "1"}));
        int id = -1;
        ASSERT_EQ(LineReserve(name.data(), &id, nullptr, T("Alice"), 0), NQSIP::kSuccess);
        std::string target = "sip:bob@127.0.0.1:" + std::to_string(far.port);
        ASSERT_EQ(LineSubscribe(name.data(), id, target.data(), T(row.package), 60, nullptr, 0, 0, 16),
                  NQSIP::kSuccess);
        ASSERT_TRUE(Contains(WaitEvent("SUBSCRIBE_RESPONSE"), "&responseCode=200")) << seen << far.Log();
        ExpectFirstAttachment(name, id, WaitEvent("REMOTE_NOTIFICATION"), row);
        // The scenario's last step is the 200 to its NOTIFY, so exit status 0 shows that the
        // notification was also answered.
        EXPECT_EQ(far.Wait(10000), 0) << far.Log();
        DestroyLine(name.data(), id, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace
