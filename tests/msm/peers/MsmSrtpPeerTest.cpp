// Secure media negotiated with a real far end: baresip (its srtp module, mandatory "srtp-mand" or
// best-effort "srtp") registered at Kamailio over TLS, calling us and called by us, with our whole
// session layer, the real media manager and the fake audio adaptor. Kamailio writes every SDP body
// it forwards to its log, where both ends' crypto attributes are read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/Sipp.h"
#include "BridgedAppearance.h"
#include "SrtpCallFixture.h"
#include "core/media/CryptoParam.h"


namespace {

using namespace srtppeer;

// A list's crypto attributes, as the adaptor was handed them.
std::vector<Crypto> CryptoOf(const Utils::CMediaCapabilities& list)
{
    std::vector<Crypto> out;
    for (unsigned int i = 0; i < list.GetSRTPCapCfgs().GetSize(); ++i) {
        const auto& params = list.GetSRTPCapCfgs()[i].GetCryptoParams();
        for (unsigned int j = 0; j < params.GetSize(); ++j) {
            Utils::CStringA text;
            if (params[j].GetAttributeValue(text))
                out.push_back(ParseCrypto(text.GetBuffer()));
        }
    }
    return out;
}

std::vector<std::string> KeysOf(const Utils::CMediaCapabilities& list)
{
    std::vector<std::string> keys;
    for (const Crypto& c : CryptoOf(list))
        keys.push_back(c.key);
    return keys;
}

// baresip calls us. Its mandatory SDES offer (RTP/SAVP) is answered with one of its attributes and
// a fresh key of ours; the adaptor receives with baresip's key and sends with ours. Its best-effort
// offer (RTP/AVP with crypto attributes) is answered in clear where clear media is allowed.
TEST_F(MsmSrtpPeerTest, CallsFromBaresip)
{
    struct Row {
        const char* mediaenc;
        const wchar_t* choices;
        const char* proto;
        bool secure;
    } rows[] = {
        {"srtp-mand", L"1,2", "RTP/SAVP", true},
        {"srtp", L"9,1", "RTP/AVP", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mediaenc);
        Encryption(row.choices);
        Baresip baresip;
        ASSERT_TRUE(baresip.Start(kamailio, row.mediaenc)) << baresip.Log() << kamailio.Log();
        std::vector<std::string> ourKeys;
        for (int call = 0; call < 2; ++call) {
            const int from = Mark();
            baresip.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
            const int established = WaitFor<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
            const int session = At<Msg::CEstablishedEvent>(established).connectionId;
            world->Settle();
            Sdp offer, answer;
            ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
            EXPECT_EQ(offer.proto, row.proto);
            EXPECT_FALSE(offer.crypto.empty());
            const Utils::CMediaSession started = adaptor->LastSession();
            const Utils::CAudioConnection* audio = started.GetAudioConnection();
            ASSERT_NE(audio, nullptr);
            if (!row.secure) {
                EXPECT_EQ(answer.proto, "RTP/AVP");
                EXPECT_TRUE(answer.crypto.empty());
                EXPECT_TRUE(KeysOf(audio->GetLocalCapabilities()).empty());
                EXPECT_TRUE(KeysOf(audio->GetFarEndCapabilities()).empty());
                End(session, established);
                continue;
            }
            ExpectAgreement(offer, answer, true);
            ASSERT_EQ(answer.crypto.size(), 1u);
            ourKeys.push_back(answer.crypto[0].key);
            std::string theirs;
            for (const Crypto& c : offer.crypto)
                if (c.tag == answer.crypto[0].tag)
                    theirs = c.key;
            EXPECT_EQ(KeysOf(audio->GetLocalCapabilities()), std::vector<std::string>{theirs}) << "receiving";
            EXPECT_EQ(KeysOf(audio->GetFarEndCapabilities()), std::vector<std::string>{answer.crypto[0].key})
                << "sending";
            End(session, established);
        }
        if (row.secure) {
            ASSERT_EQ(ourKeys.size(), 2u);
            EXPECT_NE(ourKeys[0], ourKeys[1]) << "a fresh key for every answer";
        }
    }
}

// We call baresip: our offer carries one attribute per configured suite, each with a fresh key;
// baresip's answer picks one of them with a key of its own, and both directions follow the answer.
TEST_F(MsmSrtpPeerTest, CallsToBaresipAgreeOnTheSuite)
{
    // Where clear media is allowed the secure transport is offered as a capability (RFC 5939).
    // baresip knows no capability negotiation: it answers with a plain crypto attribute and no
    // accepted configuration, which leaves the call in clear on our side.
    struct Row {
        const char* name;
        const char* mediaenc;
        const wchar_t* choices;
        const char* proto;
        const char* transportCapability;
        bool secure;
    } rows[] = {
        {"mandatory, SRTP required", "srtp-mand", L"1,2", "RTP/SAVP", "", true},
        {"best effort, SRTP required", "srtp", L"1,2", "RTP/SAVP", "", true},
        {"best effort, clear allowed", "srtp", L"9,1", "RTP/AVP", "RTP/SAVP", false},
    };
    int requestId = 5300;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Encryption(row.choices);
        Baresip baresip;
        ASSERT_TRUE(baresip.Start(kamailio, row.mediaenc)) << baresip.Log() << kamailio.Log();
        std::vector<std::string> offeredKeys;
        for (int call = 0; call < 2; ++call) {
            const int from = Mark();
            const int session = CallBob(++requestId);
            ASSERT_GE(session, 0);
            const int established = WaitFor<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
            world->Settle();
            Sdp offer, answer;
            ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer)) << kamailio.Log();
            EXPECT_EQ(offer.proto, row.proto);
            EXPECT_EQ(offer.transportCapability, row.transportCapability);
            for (const Crypto& c : offer.crypto)
                offeredKeys.push_back(c.key);
            const Utils::CMediaSession started = adaptor->LastSession();
            const Utils::CAudioConnection* audio = started.GetAudioConnection();
            ASSERT_NE(audio, nullptr);
            if (!row.secure) {
                // No capability accepted (no a=acfg): the call runs in clear.
                EXPECT_TRUE(CryptoOf(audio->GetLocalCapabilities()).empty());
                EXPECT_TRUE(CryptoOf(audio->GetFarEndCapabilities()).empty());
                End(session, established);
                continue;
            }
            ExpectAgreement(offer, answer, false);
            // Both directions run with the suite and session parameters of baresip's answer:
            // receiving with its key, sending with the key we offered under that tag.
            ASSERT_EQ(answer.crypto.size(), 1u);
            std::string ours;
            for (const Crypto& c : offer.crypto)
                if (c.tag == answer.crypto[0].tag)
                    ours = c.key;
            const auto receiving = CryptoOf(audio->GetLocalCapabilities());
            const auto sending = CryptoOf(audio->GetFarEndCapabilities());
            ASSERT_EQ(receiving.size(), 1u);
            ASSERT_EQ(sending.size(), 1u);
            EXPECT_EQ(receiving[0].key, answer.crypto[0].key);
            EXPECT_EQ(sending[0].key, ours);
            for (const Crypto* used : {&receiving[0], &sending[0]}) {
                EXPECT_EQ(used->suite, answer.crypto[0].suite);
                EXPECT_EQ(used->params, answer.crypto[0].params);
            }
            End(session, established);
        }
        // Every offer draws new keys for every suite.
        std::vector<std::string> unique = offeredKeys;
        std::sort(unique.begin(), unique.end());
        unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
        EXPECT_EQ(unique.size(), offeredKeys.size());
    }
}

// A far end without SRTP while we require it: its calls to us are refused, our call to it fails
// with the refusal's report. Where clear media is allowed ("9,1") our offer carries SRTP only as
// a capability and the far end takes the clear transport.
TEST_F(MsmSrtpPeerTest, FarEndWithoutSrtp)
{
    // Its calls to us where we require SRTP: without crypto attributes, and (baresip's best effort)
    // with crypto attributes on RTP/AVP, which SDES does not define: both refused with 488.
    Encryption(L"1,2");
    for (const char* mediaenc : {"", "srtp"}) {
        SCOPED_TRACE(mediaenc);
        Baresip caller;
        ASSERT_TRUE(caller.Start(kamailio, mediaenc)) << caller.Log() << kamailio.Log();
        const int from = Mark();
        caller.Command("/dial sip:alice@127.0.0.1:" + std::to_string(kamailio.tlsPort));
        bool denied = false;
        for (int i = 0; i < 100 && !denied; ++i) {
            denied = caller.Log().find("488 Not Acceptable Here") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(denied) << caller.Log() << kamailio.Log();
        world->Settle();
        EXPECT_LT(WaitFor<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(100)), 0);
        EXPECT_EQ(world->msm->GetSessionList().GetNumBasicCallSessions(), 0);
    }

    Baresip baresip;
    ASSERT_TRUE(baresip.Start(kamailio, "")) << baresip.Log() << kamailio.Log();
    // Our call to it where we require SRTP: refused, reported as the refusal (46), not retried.
    int from = Mark();
    const int refused = CallBob(5401);
    ASSERT_GE(refused, 0);
    const int failed = WaitFor<Msg::CFailedEvent>(from);
    ASSERT_GE(failed, 0) << kamailio.Log() << baresip.Log();
    EXPECT_EQ(At<Msg::CFailedEvent>(failed).errorCode, 46);
    EXPECT_LT(WaitFor<Msg::CEstablishedEvent>(from, std::chrono::milliseconds(200)), 0);
    End(refused, failed);

    // Clear media allowed: SRTP is offered as a capability beside the clear transport, which
    // baresip takes at once.
    Encryption(L"9,1");
    from = Mark();
    const int clear = CallBob(5402);
    ASSERT_GE(clear, 0);
    const int established = WaitFor<Msg::CEstablishedEvent>(from);
    ASSERT_GE(established, 0) << kamailio.Log() << baresip.Log();
    EXPECT_LT(WaitFor<Msg::CFailedEvent>(from, std::chrono::milliseconds(100)), 0);
    Sdp offer, answer;
    ASSERT_TRUE(WaitOfferAndAnswer(kamailio, offer, answer));
    EXPECT_EQ(offer.proto, "RTP/AVP");
    EXPECT_EQ(offer.transportCapability, "RTP/SAVP");
    EXPECT_EQ(answer.proto, "RTP/AVP");
    EXPECT_TRUE(answer.crypto.empty());
    const Utils::CMediaSession started = adaptor->LastSession();
    ASSERT_NE(started.GetAudioConnection(), nullptr);
    EXPECT_TRUE(CryptoOf(started.GetAudioConnection()->GetLocalCapabilities()).empty());
    End(At<Msg::CEstablishedEvent>(established).connectionId, established);
}

// A far end over UDP behind the server that refuses any offer naming RTP/SAVP with 488 and
// answers one in clear; the caller hangs up.
std::string RefuseSecureOfferScenario(const std::string& directory)
{
    const std::string path = directory + "/uas-refuse-savp.xml";
    std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE scenario SYSTEM "sipp.dtd">
<scenario name="refuses secure media">
  <recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="RTP/SAVP" search_in="body" check_it="false" assign_to="secure"/>
    </action>
  </recv>
  <nop next="refuse" test="secure"/>
  <send retrans="500">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
[last_Record-Route:]
Contact: <sip:[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

]]>
  </send>
  <recv request="ACK" crlf="true"/>
  <recv request="BYE"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <nop next="end"/>
  <label id="refuse"/>
  <send>
    <![CDATA[
SIP/2.0 488 Not Acceptable Here
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]>
  </send>
  <recv request="ACK"/>
  <label id="end"/>
  <timewait milliseconds="300"/>
</scenario>
)";
    return path;
}

// With clear media allowed ("9,1") our call offers SRTP first (as a capability beside the clear
// transport); the far end's 488 makes it offer again in clear on a new line, and the call goes
// through. With SRTP required ("1,2") the 488 ends the call.
TEST_F(MsmSrtpPeerTest, SecureOfferRefusedWith488)
{
    struct Row {
        const char* name;
        const wchar_t* choices;
        bool retried;
        const char* firstOffer;
    } rows[] = {
        {"clear allowed: offered again in clear", L"9,1", true, "RTP/AVP tcap RTP/SAVP crypto"},
        {"SRTP required: the call fails", L"1,2", false, "RTP/SAVP crypto"},
    };
    int requestId = 5500;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Encryption(row.choices);
        peertest::Sipp sipp;
        sipp.calls = row.retried ? 2 : 1;
        ASSERT_TRUE(sipp.Start({"-sf", RefuseSecureOfferScenario(kamailio.dir)}));
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = (L"udp-service@127.0.0.1:" + std::to_wstring(sipp.port)).c_str();
        request.requestId = ++requestId;
        const int from = Mark();
        world->Post(request);
        const int answered = WaitFor<Msg::CCreateSessionResponse>(from);
        ASSERT_GE(answered, 0);
        const int session = At<Msg::CCreateSessionResponse>(answered).connectionId;
        if (row.retried) {
            const int established = WaitFor<Msg::CEstablishedEvent>(from);
            ASSERT_GE(established, 0) << sipp.Log() << kamailio.Log();
            EXPECT_LT(WaitFor<Msg::CFailedEvent>(from, std::chrono::milliseconds(100)), 0);
            End(At<Msg::CEstablishedEvent>(established).connectionId, established);
        } else {
            const int failed = WaitFor<Msg::CFailedEvent>(from);
            ASSERT_GE(failed, 0) << sipp.Log() << kamailio.Log();
            EXPECT_EQ(At<Msg::CFailedEvent>(failed).errorCode, 46);
            End(session, failed);
        }
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        // What the far end was offered, in order: SRTP, then (after the retry) clear media.
        std::vector<std::string> offers;
        for (const auto& [what, body] : ForwardedBodies(kamailio.Log()))
            if (what == "INVITE") {
                const Sdp sdp = ParseSdp(body);
                offers.push_back(sdp.proto + (sdp.transportCapability.empty() ? "" : " tcap " + sdp.transportCapability) +
                                 (sdp.crypto.empty() ? "" : " crypto"));
            }
        std::vector<std::string> expected{row.firstOffer};
        if (row.retried)
            expected.push_back("RTP/AVP");
        ASSERT_GE(offers.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(offers.end() - static_cast<long>(expected.size()), offers.end()), expected);
    }
}

// Bob's line over TLS with clear media allowed ("9,1"): carol's call on it is picked up while it
// rings (INVITE with Replaces) or joined while bob talks (INVITE with Join). Carol, over UDP behind
// the proxy, refuses the first INVITE for its secure media with 488; the call asks its dialog
// again in clear, with the same Call-ID and tags, and is up.
class MsmSrtpBridgedPeerTest : public MsmSrtpPeerTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        if (!peertest::Kamailio::Installed() || !peertest::Sipp::Installed())
            GTEST_SKIP() << "kamailio or sipp is not installed";
        carol.calls = 2;
        carol.timeout = "60s";
        ASSERT_TRUE(carol.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/carol-secure-refused.xml"}));
        m_sScenario = msmpeer::WriteCarolsDialogNotifier(ORSAVEL_TEST_DIR, carol.port, GetParam(), "udp-carol");
        notifier.calls = 1;
        notifier.timeout = "60s";
        ASSERT_TRUE(notifier.Start({"-sf", m_sScenario})) << notifier.Log();
        kamailio.markers = {{"@DIALOGPORT@", std::to_string(notifier.port)}};
        MsmSrtpPeerTest::SetUp();
    }
    void TearDown() override
    {
        MsmSrtpPeerTest::TearDown();
        if (!m_sScenario.empty())
            std::remove(m_sScenario.c_str());
    }
    // The values of one header in the INVITEs carol received, in order.
    std::vector<std::string> ReceivedHeader(const std::string& header)
    {
        std::vector<std::string> values;
        const std::string saw = carol.Messages();
        for (size_t at = 0; (at = saw.find("INVITE sip:", at)) != std::string::npos; ++at) {
            const size_t end = saw.find("\n\n", at);
            const size_t line = saw.find("\n" + header + ": ", at);
            if (line == std::string::npos || (end != std::string::npos && line > end))
                continue;
            const size_t from = line + header.size() + 3;
            values.push_back(saw.substr(from, saw.find_first_of("\r\n", from) - from));
        }
        return values;
    }

    peertest::Sipp carol;
    peertest::Sipp notifier;

private:
    std::string m_sScenario;
};

TEST_P(MsmSrtpBridgedPeerTest, RefusedSecureMediaAsksTheDialogAgainInClear)
{
    const bool pickUp = GetParam();
    Encryption(L"9,1");
    int from = Mark();
    msmpeer::LearnBobsAppearance(*world);
    int remote = -1;
    const int shown = pickUp ? WaitFor<Msg::CIncomingSessionEvent>(from, [](const auto& e) { return e.remoteSession; },
                                                                   std::chrono::seconds(15))
                             : WaitFor<Msg::CSessionCreatedEvent>(from, [](const auto& e) { return e.remoteSession; },
                                                                  std::chrono::seconds(15));
    ASSERT_GE(shown, 0) << notifier.Log() << kamailio.Log();
    remote = pickUp ? At<Msg::CIncomingSessionEvent>(shown).connectionId : At<Msg::CSessionCreatedEvent>(shown).connectionId;

    from = Mark();
    int status = -1;
    if (pickUp) {
        Msg::CAcceptSessionRequest accept;
        accept.connectionId = remote;
        status = Ask<Msg::CAcceptSessionResponse>(accept, 5601);
    } else {
        Msg::CJoinSessionRequest join;
        join.connectionId = remote;
        status = Ask<Msg::CJoinSessionResponse>(join, 5602);
    }
    EXPECT_EQ(status, 0) << carol.Log();
    EXPECT_GE(WaitForSession<Msg::CEstablishedEvent>(from, remote, std::chrono::seconds(15)), 0)
        << carol.Log() << kamailio.Log();
    EXPECT_LT(WaitFor<Msg::CJoinFailedEvent>(from, std::chrono::milliseconds(100)), 0);
    EXPECT_GE(WaitForSession<Msg::CSessionEndedEvent>(from, remote, std::chrono::seconds(15)), 0) << carol.Log();
    EXPECT_EQ(carol.Wait(20000), 0) << carol.Log() << kamailio.Log();

    // Refused in secure media, then asked again in clear, on the same dialog.
    std::vector<std::string> offers;
    for (const auto& [what, body] : ForwardedBodies(kamailio.Log()))
        if (what == "INVITE") {
            const Sdp sdp = ParseSdp(body);
            offers.push_back(sdp.proto + (sdp.transportCapability.empty() ? "" : " tcap " + sdp.transportCapability));
        }
    EXPECT_EQ(offers, (std::vector<std::string>{"RTP/AVP tcap RTP/SAVP", "RTP/AVP"}));
    const std::vector<std::string> dialog = ReceivedHeader(pickUp ? "Replaces" : "Join");
    ASSERT_EQ(dialog.size(), 2u) << carol.Messages();
    EXPECT_EQ(dialog[0], dialog[1]);
    EXPECT_EQ(dialog[0].rfind("bridged-call-1;", 0), 0u) << dialog[0];

    world->Logoff();
    EXPECT_TRUE(world->WaitFor("LogoffResponse(0)", std::chrono::seconds(20)));
    EXPECT_EQ(notifier.Wait(20000), 0) << notifier.Log();
}

INSTANTIATE_TEST_SUITE_P(BridgedCall, MsmSrtpBridgedPeerTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PickedUp" : "Joined");
                         });

} // namespace
