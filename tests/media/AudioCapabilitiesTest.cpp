// The audio manager's codec lists and SRTP offers and answers over the fake adaptor (iSAC, G.722,
// PCMA, PCMU and both G.729 variants, with telephone events), with the configuration of each case.

#include <gtest/gtest.h>

#include "MediaTestSupport.h"
#include "core/media/CryptoParam.h"
#include "manager/media/AudioManager.h"

using namespace MediaTest;
using RuntimeTest::CConfigHome;

namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own configuration,
// adaptor and manager. Settings made inside a test do stay in force for the later cases of that
// test.
class AudioCapabilities : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        // The manager is given the adaptor and the fixture never deletes it. The raw pointer is
        // kept so that a test can change the adaptor's settings behind the manager.
        adaptor = new CFakeAudioAdaptor();
        manager = std::make_unique<Media::CAudioManager>(adaptor);
    }
    // Returns a copy of the first crypto parameter of one configuration. If the configuration or
    // its parameter is missing, a default one comes back, so a check fails on the values and does
    // not index past the end.
    static Utils::CCryptoParam FirstCrypto(const Utils::CMediaCapabilities& list, unsigned int config = 0)
    {
        if (list.GetSRTPCapCfgs().GetSize() <= config || list.GetSRTPCapCfgs()[config].GetCryptoParams().GetSize() == 0)
            return Utils::CCryptoParam();
        return list.GetSRTPCapCfgs()[config].GetCryptoParams()[0];
    }
    // Joins master key and master salt into one string for comparing. The lengths are passed
    // explicitly because the bytes may contain zeros, which would end a C string early. Without
    // key parameters the result is empty.
    static std::string Key(const Utils::CCryptoParam& crypto)
    {
        if (crypto.GetKeyParams().GetSize() == 0)
            return "";
        const Utils::CKeyParam& key = crypto.GetKeyParams()[0];
        return std::string(reinterpret_cast<const char*>(key.GetMasterKey()), Utils::CKeyParam::kMasterKeyLength) +
               std::string(reinterpret_cast<const char*>(key.GetMasterSalt()), Utils::CKeyParam::kMasterSaltLength);
    }
    // The far end's SRTP offer: one RTP/SAVP configuration with the given attribute texts.
    static void FarEndCrypto(Utils::CMediaSession& session, const std::vector<const char*>& attributes)
    {
        Utils::CCapabilityCfg config;
        config.SetIndex(1);
        config.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        for (const char* text : attributes) {
            Utils::CCryptoParam crypto;
            if (crypto.ParseAttributeValue(text)) // what the SIP layer cannot read never arrives
                config.AddCryptoParam(crypto);
        }
        // Added even if none of the texts could be parsed; the far end then shows an encrypted
        // line without a crypto parameter.
        session.GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(config);
        session.GetAudioConnection()->GetFarEndCapabilities().SetSRTPEnabled(true);
    }

    // Declared before the manager and therefore destroyed after it, so the configuration is still
    // there while the manager shuts down.
    CConfigHome config;
    CFakeAudioAdaptor* adaptor = nullptr;
    std::unique_ptr<Media::CAudioManager> manager;
};

} // namespace

TEST_F(AudioCapabilities, OffersAndAnswersFollowTheConfigurationAndTheFarEnd)
{
    // The lists read codec/payload type in order of preference. Codec 23 is G.729 with Annex B and
    // 12 is Annex A; both use payload type 18, so at most one of them is listed. Setting 2 gives
    // 23, 1 gives 12 and 0 gives neither. In an answer the far end comes first: if it offers just
    // 23, the answer has 23 although the setting is 1, and if it offers both, 12 is taken.
    const struct {
        const char* name;
        int g729;
        int dtmfPayload;
        bool rfc2833;
        std::vector<std::pair<int, int>> farEnd; // empty: an offer
        const char* local;
    } cases[] = {
        {"default offer: Annex B", 2, 120, true, {}, "24/103 6/9 2/8 4/0 23/18 22/120"},
        {"EnableG729 1: Annex A", 1, 120, true, {}, "24/103 6/9 2/8 4/0 12/18 22/120"},
        {"EnableG729 0: neither", 0, 120, true, {}, "24/103 6/9 2/8 4/0 22/120"},
        {"no telephone events without RFC 2833", 2, 120, false, {}, "24/103 6/9 2/8 4/0 23/18"},
        {"far end offers both variants: Annex A", 2, 120, true, {{12, 18}, {23, 18}}, "24/103 6/9 2/8 4/0 12/18 22/120"},
        {"far end offers only Annex B", 1, 120, true, {{23, 18}}, "24/103 6/9 2/8 4/0 23/18 22/120"},
        {"far end offers no G.729: by the setting", 1, 120, true, {{0, 0}}, "24/103 6/9 2/8 4/0 12/18 22/120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg()->SetParameter(Config::eEnableG729, c.g729);
        Cfg()->SetParameter(Config::eDTMFPayloadType, c.dtmfPayload);
        // This calls the base class version by name, which sets the stored flag whatever the fake
        // overrides. Without it codec 22 drops out of the list.
        adaptor->Media::IBaseAudioAdaptor::SetRFC2833DTMFSupported(c.rfc2833);
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        FarEndOffers(session, c.farEnd);
        // The second argument is true for an answer. The far end's list has to be in the session
        // by then, because the G.729 variant depends on it.
        EXPECT_EQ(manager->GetMediaCapabilities(session, !c.farEnd.empty()), 0);
        EXPECT_EQ(Describe(session.GetAudioConnection()->GetLocalCapabilities()), c.local);
    }
}

// The far end's list shrinks to the codecs both sides have, keeping its order and payload types.
// In the local list the matching audio codecs move to the front in the far end's order, and the
// rest follow in their old order.
TEST_F(AudioCapabilities, FarEndOffersNarrowedInTheirOrder)
{
    // For 2/8 6/9 4/0 the local list 24/103 6/9 2/8 4/0 23/18 22/120 becomes 2/8 6/9 4/0 24/103
    // 23/18 22/120. Telephone events match but stay last, and each side keeps its own payload type
    // for them, 101 and 120. Where the far end has Annex A, 12/18 takes the place of our 23/18.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> farEnd;
        const char* farEndAfter;
        const char* localAfter;
    } cases[] = {
        {"PCMU and telephone events", {{4, 0}, {22, 101}}, "4/0 22/101", "4/0 24/103 6/9 2/8 23/18 22/120"},
        {"the far end's order wins", {{2, 8}, {6, 9}, {4, 0}}, "2/8 6/9 4/0", "2/8 6/9 4/0 24/103 23/18 22/120"},
        {"G.729 Annex A meets our Annex B", {{12, 18}}, "12/18", "12/18 24/103 6/9 2/8 4/0 22/120"},
        {"nothing matches", {{9, 4}, {10, 15}}, "", "24/103 6/9 2/8 4/0 23/18 22/120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        // The local list must exist before the far end's is processed, since the second call
        // compares the two and reorders the first.
        ASSERT_EQ(manager->GetMediaCapabilities(session, false), 0);
        FarEndOffers(session, c.farEnd);
        // The result is 0 even when nothing matches. An empty far end list is then the sign that
        // no common codec was found.
        EXPECT_EQ(manager->ProcessMediaCapabilities(session, false, eRCC_FINAL_ANSWER), 0);
        EXPECT_EQ(Describe(session.GetAudioConnection()->GetFarEndCapabilities()), c.farEndAfter);
        EXPECT_EQ(Describe(session.GetAudioConnection()->GetLocalCapabilities()), c.localAfter);
    }
}

// The choices are a comma-separated list of numbers. Each usable one gives a configuration of its
// own, and 9 gives none but allows an unencrypted alternative.
TEST_F(AudioCapabilities, SrtpOffersByTheConfiguredChoices)
{
    // "7,7,3" gives two configurations because the repeated 7 is dropped. "9,1" gives one, with
    // the line itself left at RTP/AVP. "9" alone and "12,x" leave nothing to encrypt with, so the
    // offer fails with result 1 and no configuration.
    const struct {
        const wchar_t* choices;
        int result;
        unsigned int configs;
        bool capNeg;
        Utils::etMediaProtocol protocol;
        int32_t firstParams;
        Utils::etCryptoSuite secondSuite;
    } cases[] = {
        {L"9,1", 0, 1, true, Utils::MEDIA_PROTOCOL_RTP_AVP, 2, Utils::CRYPTO_SUITE_NONE},
        {L"1,2", 0, 2, false, Utils::MEDIA_PROTOCOL_RTP_SAVP, 2, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32},
        {L"7,7,3", 0, 2, false, Utils::MEDIA_PROTOCOL_RTP_SAVP, 7, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80},
        {L"9", 1, 0, true, Utils::MEDIA_PROTOCOL_RTP_SAVP, 0, Utils::CRYPTO_SUITE_NONE},
        {L"12,x", 1, 0, false, Utils::MEDIA_PROTOCOL_RTP_SAVP, 0, Utils::CRYPTO_SUITE_NONE},
    };
    // Switched on for all cases, so the differences in IsCapNegEnabled come from the choices: it
    // is true just where 9 is among them.
    Cfg()->SetParameter(Config::eSdpCapNeg, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.choices));
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, Utils::CStringW(c.choices));
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        EXPECT_EQ(manager->GetMediaCapabilities(session, false), c.result);
        const Utils::CMediaCapabilities& local = session.GetAudioConnection()->GetLocalCapabilities();
        // Stops the test on a mismatch, because the loop below indexes up to this count.
        ASSERT_EQ(local.GetSRTPCapCfgs().GetSize(), c.configs);
        EXPECT_EQ(local.IsCapNegEnabled(), c.capNeg);
        EXPECT_EQ(local.IsSRTPEnabled(), c.result == 0);
        EXPECT_EQ(session.GetAudioConnection()->GetProtocol(), c.protocol);
        for (unsigned int i = 0; i < c.configs; ++i) {
            // Index and tag both count from 1 over the configurations made, not over the numbers
            // in the setting: in "7,7,3" the choice 3 gets 2.
            EXPECT_EQ(local.GetSRTPCapCfgs()[i].GetIndex(), static_cast<int>(i + 1));
            EXPECT_EQ(FirstCrypto(local, i).GetTag(), static_cast<int>(i + 1));
            // The configuration itself is RTP/SAVP even when the line is offered as RTP/AVP; the
            // encrypted form is then the alternative to be negotiated.
            EXPECT_EQ(local.GetSRTPCapCfgs()[i].GetMediaProtocol(), Utils::MEDIA_PROTOCOL_RTP_SAVP);
        }
        if (c.configs > 0) {
            EXPECT_EQ(FirstCrypto(local).GetSessionParams(), c.firstParams);
        }
        if (c.configs > 1) {
            EXPECT_EQ(FirstCrypto(local, 1).GetCryptoSuite(), c.secondSuite);
            // Each configuration carries its own key, so the tag in the answer also decides which
            // key is used.
            EXPECT_NE(Key(FirstCrypto(local, 0)), Key(FirstCrypto(local, 1)));
        }
    }
}

// A new session is made in each round from the same manager and the same setting, so a key kept in
// the manager or derived from the configuration would repeat.
TEST_F(AudioCapabilities, EveryOfferDrawsFreshKeys)
{
    Cfg()->SetParameter(Config::eMediaEncryptionParameters, L"1");
    std::string previous;
    for (int i = 0; i < 3; ++i) {
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        ASSERT_EQ(manager->GetMediaCapabilities(session, false), 0);
        const std::string key = Key(FirstCrypto(session.GetAudioConnection()->GetLocalCapabilities()));
        // 16 bytes of master key and 14 of master salt, the sizes for the AES_CM_128 suites.
        ASSERT_EQ(key.size(), 30u);
        EXPECT_NE(key, std::string(30, '\0'));
        EXPECT_NE(key, previous);
        previous = key;
    }
}

// The far end's SDES offers (the examples of RFC 4568 among them) answered by this side.
TEST_F(AudioCapabilities, SdesOffersAnswered)
{
    // Each text gives the tag, the suite, the inline key with its lifetime and, in some, a key
    // identifier, then any session parameters. The tags differ, so the tag in the result tells
    // which attribute was chosen.
    const char* kExample = "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32";
    const char* kF8 = "2 F8_128_HMAC_SHA1_80 inline:MTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5QUJjZGVm|2^20|1:4 FEC_ORDER=FEC_SRTP";
    const char* kShortTag3 = "3 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20";
    const char* kUnencryptedSrtp = "4 AES_CM_128_HMAC_SHA1_80 inline:QUJjZGVmMTIzNDU2Nzg5QUJDREUwMTIzNDU2Nzg5|2^20 UNENCRYPTED_SRTP";
    // The far end's order decides: with "2,1" configured and tags 1 and 3 offered, tag 1 wins
    // although this side prefers the suite of tag 3. An attribute is passed over if its suite is
    // not configured or if its session parameters weaken the protection in a way this side did not
    // offer. Choice 5 offers that weakening, so tag 4 is accepted with parameters 1.
    const struct {
        const char* name;
        const wchar_t* choices;
        std::vector<const char*> offer;
        int result;
        int tag;
        Utils::etCryptoSuite suite;
        int32_t params;
    } cases[] = {
        {"the RFC's example", L"1", {kExample}, 0, 1, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0},
        {"an unknown suite first is passed over", L"1,2", {kF8, kShortTag3}, 0, 3, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 0},
        {"the first usable attribute in the far end's order", L"2,1", {kExample, kShortTag3}, 0, 1,
         Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0},
        {"a suite not configured fails when SRTP is required", L"2", {kExample}, 1, 0, Utils::CRYPTO_SUITE_NONE, 0},
        {"a weakening this side did not offer fails", L"1", {kUnencryptedSrtp}, 1, 0, Utils::CRYPTO_SUITE_NONE, 0},
        {"exactly the weakening this side offered", L"5", {kUnencryptedSrtp}, 0, 4, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, Utils::CStringW(c.choices));
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        FarEndOffers(session, {{4, 0}});
        FarEndCrypto(session, c.offer);
        // Succeeds even in the failing cases: it only builds this side's own list, and the far
        // end's attributes are judged in the next call.
        ASSERT_EQ(manager->GetMediaCapabilities(session, true), 0);
        const std::string ourOffered = Key(FirstCrypto(session.GetAudioConnection()->GetLocalCapabilities()));
        ASSERT_EQ(manager->ProcessMediaCapabilities(session, true, eRCC_INCOMING_OFFER), c.result);
        // After a refusal there is no agreed parameter to look at.
        if (c.result != 0)
            continue;
        Utils::CAudioConnection* audio = session.GetAudioConnection();
        // Processing an incoming offer swaps the roles of the two lists. The far end capabilities
        // now hold the parameter this side announces and sends with, and the local ones hold the
        // far end's key, used for receiving.
        const Utils::CCryptoParam announced = FirstCrypto(audio->GetFarEndCapabilities());
        const Utils::CCryptoParam receive = FirstCrypto(audio->GetLocalCapabilities());
        EXPECT_EQ(announced.GetTag(), c.tag);
        EXPECT_EQ(announced.GetCryptoSuite(), c.suite);
        EXPECT_EQ(announced.GetSessionParams(), c.params);
        // An answer has to repeat the tag of the attribute it accepts, so the tag is the same in
        // both directions.
        EXPECT_EQ(receive.GetTag(), c.tag);
        EXPECT_EQ(audio->GetProtocol(), Utils::MEDIA_PROTOCOL_RTP_SAVP);
        // We announce a key of our own and keep the far end's for what it sends.
        EXPECT_NE(Key(announced), Key(receive));
        EXPECT_FALSE(Key(announced).empty());
        Utils::CStringA text;
        // Writes the announced parameter as attribute text and parses it again, to show that the
        // far end would be able to read what is sent.
        ASSERT_TRUE(announced.GetAttributeValue(text));
        Utils::CCryptoParam reread;
        EXPECT_TRUE(reread.ParseAttributeValue(static_cast<const char*>(text)));
        EXPECT_EQ(reread.GetTag(), c.tag);
        (void)ourOffered;
    }
}

TEST_F(AudioCapabilities, SrtpRequiredOrOptional)
{
    // Encrypted line without a negotiation: refused.
    {
        // Without a 9 in the choices encryption is required. The setting stays in force for the
        // next block, which does not set it again.
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, L"1");
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        ASSERT_EQ(manager->GetMediaCapabilities(session, false), 0);
        FarEndOffers(session, {{4, 0}});
        EXPECT_EQ(manager->ProcessMediaCapabilities(session, false, eRCC_FINAL_ANSWER), 1);
    }
    // Required, and the far end answers without a crypto attribute: fails.
    {
        // Differs from the block above in the second argument of ProcessMediaCapabilities, which
        // is true here. The lack of a crypto attribute still makes the call fail.
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        ASSERT_EQ(manager->GetMediaCapabilities(session, false), 0);
        FarEndOffers(session, {{4, 0}});
        EXPECT_EQ(manager->ProcessMediaCapabilities(session, true, eRCC_FINAL_ANSWER), 1);
    }
    // Optional ("9,1"): a plain alternative of the far end is taken as RTP/AVP.
    {
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, L"9,1");
        Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
        session.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        ASSERT_EQ(manager->GetMediaCapabilities(session, false), 0);
        FarEndOffers(session, {{4, 0}});
        Utils::CCapabilityCfg plain;
        // Carries no crypto parameter; the RTP/AVP protocol alone marks it as the unencrypted
        // alternative.
        plain.SetIndex(2);
        plain.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_AVP);
        session.GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(plain);
        EXPECT_EQ(manager->ProcessMediaCapabilities(session, true, eRCC_FINAL_ANSWER), 0);
        EXPECT_EQ(session.GetAudioConnection()->GetProtocol(), Utils::MEDIA_PROTOCOL_RTP_AVP);
        // The result 0 does not mean that the call is encrypted. Whoever goes on from here has to
        // look at the protocol or at this flag.
        EXPECT_FALSE(session.GetAudioConnection()->GetFarEndCapabilities().IsSRTPEnabled());
    }
}

// The first part uses a session without an audio connection, the second a manager whose adaptor
// has gone.
TEST_F(AudioCapabilities, WithoutAdaptorOrConnection)
{
    Utils::CMediaSession none(Utils::MEDIA_TYPE_NONE);
    EXPECT_EQ(manager->GetMediaCapabilities(none, false), 1);
    EXPECT_EQ(manager->ProcessMediaCapabilities(none, false, eRCC_FINAL_ANSWER), 1);
    EXPECT_EQ(manager->ResetMediaState(none), 1);
    // From here on the manager works without an adaptor, and the order of the checks depends on
    // that.
    EXPECT_EQ(manager->Terminate(), 0);
    Utils::CMediaSession session(Utils::MEDIA_TYPE_AUDIO);
    EXPECT_EQ(manager->GetMediaCapabilities(session, false), 1);
    // Without an adaptor processing returns 0, while building the capabilities returns 1. So a 0
    // from this call alone does not show that anything was negotiated.
    EXPECT_EQ(manager->ProcessMediaCapabilities(session, false, eRCC_FINAL_ANSWER), 0);
    EXPECT_EQ(manager->GetSupportedMediaCapabilities().GetSize(), 0u);
    EXPECT_FALSE(manager->IsEnabled());
    // A second Terminate finds nothing left to end and still returns 0.
    EXPECT_EQ(manager->Terminate(), 0);
}

// The selection is stored in the configuration, not just in the object: the microphone's name can
// be read back through the input device setting.
TEST_F(AudioCapabilities, SelectedDevicesKeptInTheConfiguration)
{
    Media::CAudioConfig devices;
    // A device can be selected by name alone; its UID then reads back empty.
    devices.SetSelectedPlaybackDevice(Media::CAudioDevice(L"Speakers", L""));
    devices.SetSelectedMicrophoneDevice(Media::CAudioDevice(L"Headset", L"usb-2"));
    EXPECT_EQ(Narrow(devices.GetSelectedPlaybackDeviceName()), "Speakers");
    EXPECT_EQ(Narrow(devices.GetSelectedPlaybackDeviceUID()), "");
    EXPECT_EQ(Narrow(devices.GetSelectedMicrophoneDeviceUID()), "usb-2");
    EXPECT_EQ(Narrow(Cfg()->GetStringParameter(Config::eInputDeviceName, L"")), "Headset");
    // No ringer was selected, and the playback device is not used in its place.
    EXPECT_EQ(Narrow(devices.GetSelectedRingerDeviceName()), "");
}

// Two sides of a call, each with its own audio manager, exchanging an SDES offer and answer as the
// SIP layer carries them: the suite, tag and session parameters agree, each side sends with its
// own key and receives with the other's.
TEST_F(AudioCapabilities, OfferAndAnswerBetweenTwoSidesAgree)
{
    // A second manager with an adaptor of its own stands for the other phone. Both managers read
    // the same configuration, so the choices are switched before each side builds its list.
    auto* otherAdaptor = new CFakeAudioAdaptor();
    Media::CAudioManager other(otherAdaptor);
    // "1,2" offers tag 1 with the 80-bit suite and tag 2 with the 32-bit one. An answerer set to
    // "2" can use only the second, so tag 2 comes back. In "9,1" the 9 takes no tag, so choice 1
    // has tag 1.
    const struct {
        const wchar_t* offerer;
        const wchar_t* answerer;
        int tag;
        Utils::etCryptoSuite suite;
    } cases[] = {
        {L"1,2", L"2", 2, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32},
        {L"1,2", L"1", 1, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80},
        {L"9,1", L"1", 1, Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.offerer) + " to " + Narrow(c.answerer));
        // The offer.
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, Utils::CStringW(c.offerer));
        Utils::CMediaSession caller(Utils::MEDIA_TYPE_AUDIO);
        caller.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        ASSERT_EQ(manager->GetMediaCapabilities(caller, false), 0);
        // A reference to the caller's live list, not a copy. It shows the offer only until the
        // caller processes the answer.
        const Utils::CMediaCapabilities& offered = caller.GetAudioConnection()->GetLocalCapabilities();

        // The answer: every offered attribute on one encrypted line.
        Cfg()->SetParameter(Config::eMediaEncryptionParameters, Utils::CStringW(c.answerer));
        Utils::CMediaSession callee(Utils::MEDIA_TYPE_AUDIO);
        callee.EnableSRTP(true, Utils::MEDIA_TYPE_AUDIO);
        // The offer holds one configuration for each choice; here their attributes are gathered in
        // order into a single one, so the callee has to pick among them by suite.
        Utils::CCapabilityCfg line;
        line.SetIndex(1);
        line.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        for (unsigned int i = 0; i < offered.GetSRTPCapCfgs().GetSize(); ++i)
            line.AddCryptoParam(offered.GetSRTPCapCfgs()[i].GetCryptoParams()[0]);
        FarEndOffers(callee, {{4, 0}, {2, 8}});
        callee.GetAudioConnection()->GetFarEndCapabilities().AddSRTPCapCfg(line);
        // Run while the answerer's choices are set. They are still set when the caller processes
        // the answer further down.
        ASSERT_EQ(other.GetMediaCapabilities(callee, true), 0);
        ASSERT_EQ(other.ProcessMediaCapabilities(callee, true, eRCC_INCOMING_OFFER), 0);
        // After processing, the callee's far end list holds the parameter it answers with: the
        // offered tag and suite, but a key of its own.
        const Utils::CCryptoParam answered = FirstCrypto(callee.GetAudioConnection()->GetFarEndCapabilities());
        EXPECT_EQ(answered.GetTag(), c.tag);
        EXPECT_EQ(answered.GetCryptoSuite(), c.suite);

        // The answer back at the caller.
        Utils::CAudioConnection* audio = caller.GetAudioConnection();
        FarEndOffers(caller, {{4, 0}});
        Utils::CCapabilityCfg answerLine;
        answerLine.SetIndex(1);
        answerLine.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
        // The answer carries only the accepted attribute, so its tag is what leads the caller back
        // to the right one of its offers.
        answerLine.AddCryptoParam(answered);
        audio->GetFarEndCapabilities().AddSRTPCapCfg(answerLine);
        // Copied before the caller processes the answer, because that call replaces the offered
        // key in the local list with the callee's key.
        Utils::CCryptoParam offeredWithTag;
        for (unsigned int i = 0; i < offered.GetSRTPCapCfgs().GetSize(); ++i)
            if (offered.GetSRTPCapCfgs()[i].GetCryptoParams()[0].GetTag() == c.tag)
                offeredWithTag = offered.GetSRTPCapCfgs()[i].GetCryptoParams()[0];
        ASSERT_EQ(manager->ProcessMediaCapabilities(caller, true, eRCC_FINAL_ANSWER), 0);

        // Copies taken after both sides are done. On each side the far end list holds the sending
        // key and the local list the receiving key.
        const Utils::CCryptoParam callerSends = FirstCrypto(audio->GetFarEndCapabilities());
        const Utils::CCryptoParam callerReceives = FirstCrypto(audio->GetLocalCapabilities());
        const Utils::CCryptoParam calleeReceives = FirstCrypto(callee.GetAudioConnection()->GetLocalCapabilities());
        EXPECT_EQ(callerSends.GetTag(), c.tag);
        EXPECT_EQ(callerSends.GetCryptoSuite(), c.suite);
        EXPECT_EQ(callerSends.GetSessionParams(), answered.GetSessionParams());
        EXPECT_EQ(Key(callerSends), Key(offeredWithTag)); // the key it offered
        // The keys must cross over: what the caller sends with is what the callee receives with,
        // and the other way round in the next line. The two directions never share a key.
        EXPECT_EQ(Key(calleeReceives), Key(offeredWithTag));
        EXPECT_EQ(Key(callerReceives), Key(answered));
        EXPECT_NE(Key(answered), Key(offeredWithTag));
        EXPECT_EQ(audio->GetProtocol(), Utils::MEDIA_PROTOCOL_RTP_SAVP);
        EXPECT_EQ(callee.GetAudioConnection()->GetProtocol(), Utils::MEDIA_PROTOCOL_RTP_SAVP);
    }
}
