// Allow, Reason, Privacy, extension headers, Contact expiry and the address fields of events.
#include <gtest/gtest.h>

#include <string>

#include "SipTextSupport.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"
#include "StringSupport.h"

using nqsiptest::Has;
using nqsiptest::MessageText;
using nqsiptest::S;
using nqsiptest::ParseSip;

TEST(ExtensionHeaders, WrittenHeaders) {
    CSipMessage m;
    ASSERT_EQ(m.CreateRequest("INVITE", "sip:b@x", "c1", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    EXPECT_EQ(m.SetAllowedHeaders(12011), 1);
    EXPECT_TRUE(Has(MessageText(m), "Allow: INVITE,ACK,BYE,CANCEL,SUBSCRIBE,NOTIFY,REFER,INFO,PRACK,UPDATE")) << MessageText(m);
    EXPECT_EQ(m.AddMethodToAllowHdr(4), 1);
    EXPECT_TRUE(Has(MessageText(m), "Allow: INVITE,ACK,OPTIONS,BYE")) << MessageText(m);

    EXPECT_EQ(m.SetReasonHeader(1), 1);
    EXPECT_EQ(m.SetReasonParam(0, "cause", "1"), 1);
    EXPECT_EQ(m.SetReasonParam(0, "text", "\"Line Appearance In Use\""), 1);
    EXPECT_EQ(m.SetReasonParam(0, "protocol", "x"), 1);
    std::string t = MessageText(m);
    EXPECT_TRUE(Has(t, "Reason: sip;cause=1;text=\"Line Appearance In Use\"")) << t;

    EXPECT_EQ(m.SetAutoAnswer(), 1);
    EXPECT_EQ(m.SetTargetDialogInfo("id@h;local-tag=1;remote-tag=2"), 1);
    EXPECT_EQ(m.SetTargetDialogInfo(nullptr), 0);
    EXPECT_EQ(m.SetPrivacyID(), 1);
    EXPECT_EQ(m.AddLanguageHeader("de"), 1);
    t = MessageText(m);
    EXPECT_TRUE(Has(t, "Answer-Mode: Auto")) << t;
    EXPECT_TRUE(Has(t, "Privacy: id")) << t;
    EXPECT_TRUE(Has(t, "Accept-Language: de")) << t;

    auto back = nqsiptest::ParseWire(t);
    ASSERT_TRUE(back) << t;
    NQSIP::CStr v;
    ASSERT_EQ(back->GetAutoAnswer(v), 1);
    EXPECT_EQ(S(v), "Auto");
    ASSERT_EQ(back->GetTargetDialogInfo(v), 1);
    EXPECT_EQ(S(v), "id@h;local-tag=1;remote-tag=2");
    EXPECT_EQ(back->GetHistoryInfo(v), 0);
    EXPECT_TRUE(back->GetPrivacyID());
    EXPECT_EQ(m.InsertUnknownHdrAtIndex(nullptr, "x", 0), 0);

    // One Accept header per Accept entry; other kinds are skipped; entry 0 is other/unknown.
    sLMPreferenceHeaderEntry entries[] = {{2, 17, 0, 0}, {3, 11, 0, 0}, {2, 21, 0, 0}, {2, 0, 0, 0}, {2, 99, 0, 0}};
    sLMPreferenceHeaderData prefs{5, entries};
    CSipMessage sub;
    ASSERT_EQ(sub.CreateRequest("SUBSCRIBE", "sip:b@x", "c2", "sip:a@x", "sip:b@x", "h", 0, 414, 1), 1);
    EXPECT_EQ(sub.AddPreferenceHeaders(&prefs), 1);
    t = MessageText(sub);
    EXPECT_TRUE(Has(t, "Accept: application/dialog-info+xml")) << t;
    EXPECT_TRUE(Has(t, "Accept: application/rlmi+xml")) << t;
    EXPECT_FALSE(Has(t, "pidf")) << t;
    EXPECT_EQ(sub.GetSipMessage()->getHeaderCount(com::kelvane::sip::Header::ACCEPT), 4);
}

TEST(ExtensionHeaders, ContactExpiryAndEventFields) {
    auto ok = ParseSip("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: \"Alice\" <sip:alice@pbx>;tag=1\n"
                       "To: <sip:alice@pbx;transport=tcp>;tag=2\nCall-ID: c\nCSeq: 1 REGISTER\n"
                       "Contact: <sip:alice@10.0.0.1:5070>;expires=60\n"
                       "Contact: <sip:ALICE@10.0.0.2>;expires=120;q=0.5\n"
                       "Contact: <sip:alice@10.0.0.3>;expires=180;isfocus\nPrivacy: id;header\nContent-Length: 0\n\n");
    ASSERT_TRUE(ok);
    int expires = -1;
    NQSIP::CStr q;
    ASSERT_EQ(ok->GetContactExpirationAndQ("sip:alice@10.0.0.2", 0, expires, q), 1);
    EXPECT_EQ(expires, 120);
    EXPECT_EQ(S(q), "0.500000");
    ASSERT_EQ(ok->GetContactExpirationAndQ("sip:nobody@10.0.0.9", 0, expires, q), 1);
    EXPECT_EQ(expires, 60);  // no match: the first Contact
    EXPECT_EQ(ok->GetContactExpirationAndQ("sip:alice@10.0.0.1", 0, expires, q), 1);
    EXPECT_EQ(expires, 60);  // 5060 assumed, the Contact says 5070: no match, the first anyway
    bool focus = false;
    ASSERT_EQ(ok->GetContactExpirationAndQ(2, expires, q, focus), 1);
    EXPECT_TRUE(focus);
    EXPECT_EQ(ok->GetNumContacts(), 3);
    EXPECT_TRUE(ok->GetPrivacyID());

    // Event fields: the From with its display name and parameters, the Contacts last first.
    NQSIP::CStr payload;
    payload.Copy("");
    ASSERT_TRUE(ok->SerializeURLHeaderData(LMHDR_FROM, payload));
    EXPECT_EQ(S(payload), "from[67]displayText[5]Alice&url=sip:alice@pbx&headerParams[0]&parameters[0]");
    payload.Copy("");
    ok->SerializeURLHeaderData(LMHDR_TO, payload);
    EXPECT_TRUE(Has(S(payload), "parameters[13]transport=tcp")) << S(payload);
    payload.Copy("");
    ASSERT_TRUE(ok->SerializeURLHeaderData(LMHDR_CONTACT, payload));
    std::string contacts = S(payload);
    EXPECT_LT(contacts.find("10.0.0.3"), contacts.find("10.0.0.2")) << contacts;
    EXPECT_LT(contacts.find("10.0.0.2"), contacts.find("10.0.0.1")) << contacts;
    EXPECT_TRUE(Has(contacts, "headerParams[9]isfocus=1")) << contacts;
    // The framed field reads back through the line library's own pair parser.
    CNVPairs pairs;
    ASSERT_EQ(pairs.ParseNVPairs(payload.GetBuf()), NQSIP::kSuccess);
    NQSIP::CStr field;
    ASSERT_EQ(pairs.GetValue("contacts", field), NQSIP::kSuccess);
    EXPECT_EQ(S(field).substr(0, 1), "{");

    payload.Copy("");
    EXPECT_FALSE(ok->SerializeURLHeaderData(LMHDR_P_ASSERTED_IDENTITY, payload));
    EXPECT_EQ(S(payload), "");
    EXPECT_TRUE(ok->SerializeURLHeaderData(LMHDR_ROUTE, payload));

    auto noContact = ParseSip("SIP/2.0 200 OK\nVia: SIP/2.0/UDP h;branch=z9hG4bK1\nFrom: <sip:a@x>;tag=1\n"
                              "To: <sip:a@x>;tag=2\nCall-ID: c\nCSeq: 1 REGISTER\nContent-Length: 0\n\n");
    EXPECT_EQ(noContact->GetContactExpirationAndQ("sip:a@x", 0, expires, q), 0);
    EXPECT_EQ(noContact->GetUnknownHeader("Answer-Mode", q), 0);
}
