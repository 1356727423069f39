// Capability lists and payload-type mapping: adding and finding formats, deep copies,
// equality, crypto lookup, and how a mapping is merged and applied.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "LogCapture.h"
#include "core/media/MediaCapabilities.h"
#include "core/media/PayloadTypeCodecMapping.h"
#include "core/media/VideoFormat.h"

using namespace Utils;

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Flattens a mapping into plain integer pairs in list order, so that one EXPECT_EQ checks size,
// order and content together. The codec enum is cast to int, which lets the tables below write
// codecs as numbers.
Pairs PairsOf(const CPayloadTypeCodecMapping& mapping)
{
    Pairs out;
    for (unsigned int i = 0; i < mapping.GetSize(); ++i)
        out.emplace_back(mapping.GetAt(i).m_nPayloadType, static_cast<int>(mapping.GetAt(i).m_eCodec));
    return out;
}

// Builds a mapping from a table row, in the row's order. The result of Add is ignored, and Add
// refuses a payload type that is already present, so a row that repeats one would silently lose
// its later pair.
CPayloadTypeCodecMapping MappingOf(const Pairs& pairs)
{
    CPayloadTypeCodecMapping mapping;
    for (const auto& p : pairs)
        mapping.Add(CPayloadTypeCodecPair(p.first, static_cast<etCodecType>(p.second)));
    return mapping;
}

// (payload type, codec) of every format, in list order.
Pairs FormatsOf(const CMediaCapabilities& caps)
{
    Pairs out;
    for (unsigned int i = 0; i < caps.GetSize(); ++i) {
        const CMediaFormat* f = caps.GetFormat(static_cast<int>(i));
        out.emplace_back(f->GetPayloadType(), static_cast<int>(f->GetCodec()));
    }
    return out;
}

// Only the payload type and codec vary. The 8000 Hz rate is used for whichever codec is asked for,
// so two calls with the same arguments describe equal formats.
CAudioFormat Audio(int pt, etCodecType codec) { return CAudioFormat(pt, codec, 8000, 50, 160, 1); }

// The seed gives each parameter its own key bytes, and the tag is what the lookups check to tell
// which parameter came back. Seed 1 gives a key of 1, 2, ... 16 and a salt that starts 1, 0, 3, 2.
CCryptoParam Crypto(uint8_t seed, int tag, int32_t sessionParams = 0)
{
    uint8_t key[16];
    uint8_t salt[14];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(seed + i);
    for (int i = 0; i < 14; ++i)
        salt[i] = static_cast<uint8_t>(seed ^ i);
    return CCryptoParam(CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, KEY_METHOD_INLINE, key, salt, sessionParams, 0, 0, 0,
                        0, tag);
}

} // namespace

TEST(MediaCapabilitiesTest, AddFormatRefusesTheSameCodecAndPayloadType)
{
    // The sink is declared before the scope that receives it, so it is destroyed after the scope.
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CMediaCapabilities caps;
    EXPECT_FALSE(caps.AddFormat(nullptr));
    EXPECT_TRUE(caps.AddFormat(Audio(0, CODEC_G711U_64)));
    EXPECT_FALSE(caps.AddFormat(Audio(0, CODEC_G711U_64)));
    // The message names the entry already held, here index 0. The count is taken before the later
    // refusals, so exactly one is expected.
    EXPECT_EQ(sink.Count(L"CMediaCapabilities::AddFormat() Error CMediaFormat exists in m_pMediaFormats which already "
                         L"uses this Payload Type and Codec pairing in index=0 with codec=PCMU Payload Type=0"),
              1);
    // A duplicate needs both values to match: PCMU is already held at 0, yet PCMU at 8 is a new
    // entry.
    EXPECT_TRUE(caps.AddFormat(Audio(8, CODEC_G711U_64)));
    EXPECT_FALSE(caps.AddFormat(Audio(-1, CODEC_G711U_64))) << "no payload type matches any of the codec";
    // With -1 only the codec is compared. No G722 entry is held yet, so this one goes in and keeps
    // -1 as its payload type.
    EXPECT_TRUE(caps.AddFormat(Audio(-1, CODEC_G722_64)));
    EXPECT_EQ(caps.GetSize(), 3u);
    // The list keeps its own copy; the caller's object stays the caller's.
    CAudioFormat mine = Audio(18, CODEC_G729A);
    caps.AddFormat(mine);
    mine.SetPayloadType(99);
    // Index 3 because three formats were accepted before this one. The change to 99 was made after
    // the add and must not show here.
    EXPECT_EQ(caps.GetFormat(3)->GetPayloadType(), 18);
    // The mapping collects the first codec of each payload type.
    EXPECT_EQ(PairsOf(caps.GetCodecPayloadTypeMappings()), (Pairs{{0, 4}, {8, 4}, {-1, 6}, {18, 12}}));
}

TEST(MediaCapabilitiesTest, FindAndRemove)
{
    CMediaCapabilities caps;
    caps.AddFormat(Audio(0, CODEC_G711U_64));
    caps.AddFormat(Audio(8, CODEC_G711A_64));
    caps.AddFormat(Audio(96, CODEC_G711U_64));
    caps.AddFormat(Audio(101, CODEC_DTMF));

    EXPECT_EQ(caps.FindFormat(8), 1);
    EXPECT_EQ(caps.FindFormat(120), -1);
    // With both values given, both must match the same entry. PCMU at 96 is index 2, while PCMU
    // with 8 fails below because 8 belongs to the other codec.
    EXPECT_EQ(caps.FindFormat(CODEC_G711U_64, 96), 2);
    // A payload type of -1 matches any number, so the first entry of the codec wins: index 0, not
    // 2.
    EXPECT_EQ(caps.FindFormat(CODEC_G711U_64, -1), 0);
    EXPECT_EQ(caps.FindFormat(CODEC_G711U_64, 8), -1);
    CArray<int32_t> matches = caps.FindMatchingFormats(CODEC_G711U_64);
    // An assert rather than an expect, because the next lines index into the result.
    ASSERT_EQ(matches.GetSize(), 2u);
    EXPECT_EQ(matches[0], 0);
    EXPECT_EQ(matches[1], 2);

    // Four formats are held, so the valid indexes are 0 to 3; both neighbours of that range are
    // refused without changing the list.
    EXPECT_FALSE(caps.RemoveFormat(-1));
    EXPECT_FALSE(caps.RemoveFormat(4));
    CAudioFormat equalButNotHeld = Audio(101, CODEC_DTMF);
    EXPECT_FALSE(caps.RemoveFormat(&equalButNotHeld)) << "removal by pointer is by identity";
    EXPECT_TRUE(caps.RemoveFormat(caps.GetFormat(3)));
    // Removal by codec takes only the first match: PCMU at 0 goes and PCMU at 96 stays.
    EXPECT_TRUE(caps.RemoveFormat(CODEC_G711U_64));
    EXPECT_EQ(FormatsOf(caps), (Pairs{{8, 2}, {96, 4}}));
    EXPECT_FALSE(caps.RemoveFormat(CODEC_ISAC));
    // The 0 is a list index, not a payload type. The entry that goes is payload type 8, which
    // moved to the front after the removals above.
    EXPECT_TRUE(caps.RemoveFormat(0));
    EXPECT_EQ(FormatsOf(caps), (Pairs{{96, 4}}));
}

// An offer against the local list: what both sides have is found by codec, whatever the numbers.
TEST(MediaCapabilitiesTest, CommonFormatsOfTwoListsAreFoundByCodec)
{
    CMediaCapabilities local;
    local.AddFormat(Audio(9, CODEC_G722_64));
    local.AddFormat(Audio(0, CODEC_G711U_64));
    local.AddFormat(Audio(18, CODEC_G729A));
    local.AddFormat(Audio(101, CODEC_DTMF));
    struct Case {
        Pairs offer;
        Pairs common; // (far-end payload type, local index) in the far end's order
    };
    // Codec numbers here: 2 is PCMA, 4 PCMU, 6 G722, 12 G729A and 22 DTMF. In the first row PCMU
    // is found at local index 1, PCMA has no local entry, and DTMF is found at index 3 although
    // the far end calls it 100 and the local list 101.
    const Case cases[] = {
        {{{0, 4}, {8, 2}, {100, 22}}, {{0, 1}, {100, 3}}},
        {{{18, 12}, {9, 6}}, {{18, 2}, {9, 0}}},
        {{{8, 2}, {3, 18}}, {}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        CMediaCapabilities offer;
        for (const auto& f : c.offer)
            offer.AddFormat(Audio(f.first, static_cast<etCodecType>(f.second)));
        Pairs common;
        for (unsigned int i = 0; i < offer.GetSize(); ++i) {
            const CMediaFormat* far = offer.GetFormat(static_cast<int>(i));
            // Passing -1 leaves the local number out of the search. A miss returns -1 and index 0
            // is a valid hit, hence the test for >= 0.
            int index = local.FindFormat(far->GetCodec(), -1);
            if (index >= 0)
                common.emplace_back(far->GetPayloadType(), index);
        }
        EXPECT_EQ(common, c.common);
    }
}

TEST(MediaCapabilitiesTest, CopiesAreDeepAndEqualityIgnoresTheMapping)
{
    CMediaCapabilities caps;
    caps.AddFormat(Audio(0, CODEC_G711U_64));
    // A format of another derived class than the audio ones, so that a copy which lost the
    // concrete type would fail the typeid check below.
    CH264Format h264(Msg::H264_LEVEL_3_1);
    h264.SetPayloadType(97);
    caps.AddFormat(h264);
    CCapabilityCfg cfg;
    cfg.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    cfg.AddCryptoParam(Crypto(1, 1));
    caps.AddSRTPCapCfg(cfg);
    caps.SetSRTPEnabled(true);
    caps.SetCapNegEnabled(true);

    CMediaCapabilities copy(caps);
    EXPECT_TRUE(copy == caps);
    // If both lists held the same object, the bit rate change below would reach the original too.
    ASSERT_NE(copy.GetFormat(1), caps.GetFormat(1));
    EXPECT_EQ(typeid(*copy.GetFormat(1)), typeid(CH264Format));
    copy.GetFormat(1)->SetMaxBitRate(1);
    EXPECT_EQ(caps.GetFormat(1)->GetMaxBitRate(), 14000);
    EXPECT_FALSE(copy == caps);

    CMediaCapabilities assigned;
    // The target starts with a format of its own, which assignment must replace rather than
    // extend; the size of 2 checked further down depends on it.
    assigned.AddFormat(Audio(8, CODEC_G711A_64));
    assigned = caps;
    EXPECT_TRUE(assigned == caps);
    // Self-assignment must leave the formats intact; an assignment that emptied the target before
    // reading the source would lose them here.
    assigned = assigned;
    EXPECT_TRUE(assigned == caps);
    caps.RemoveAllFormats();
    EXPECT_EQ(assigned.GetSize(), 2u) << "the copy owns its own formats";
    EXPECT_EQ(caps.GetSRTPCapCfgs().GetSize(), 1u) << "removing formats keeps the configurations";

    // Flags, configurations and formats count; the mapping does not.
    CMediaCapabilities a;
    CMediaCapabilities b;
    a.AddFormat(Audio(0, CODEC_G711U_64));
    b.AddFormat(Audio(0, CODEC_G711U_64));
    // Only the mapping is changed, the formats stay the same, so the lists must still compare
    // equal.
    b.SetPayloadTypeCodecMappings(MappingOf({{96, 24}}));
    EXPECT_TRUE(a == b);
    b.SetCapNegEnabled(true);
    EXPECT_FALSE(a == b);
    // The flag is put back first, so that the next inequality can come only from the added
    // configuration.
    b.SetCapNegEnabled(false);
    b.AddSRTPCapCfg(cfg);
    EXPECT_FALSE(a == b);
}

// Configurations are tried from the last added to the first, but inside one configuration the
// first matching parameter wins. Protocol, suite and session parameters must all match.
TEST(MediaCapabilitiesTest, FindCryptoParamTakesTheLastMatchingConfiguration)
{
    CMediaCapabilities caps;
    CCapabilityCfg avp;
    avp.SetMediaProtocol(MEDIA_PROTOCOL_RTP_AVP);
    avp.AddCryptoParam(Crypto(9, 9));
    CCapabilityCfg first;
    first.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    first.AddCryptoParam(Crypto(1, 1, CRYPTO_SESSION_UNENCRYPTED_SRTCP));
    first.AddCryptoParam(Crypto(2, 2));
    CCapabilityCfg second;
    second.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    second.AddCryptoParam(Crypto(3, 3));
    second.AddCryptoParam(Crypto(4, 4));
    caps.AddSRTPCapCfg(first);
    caps.AddSRTPCapCfg(second);
    // Added last on purpose: its protocol differs, so the search has to pass over it and tag 9
    // must never be returned.
    caps.AddSRTPCapCfg(avp);

    // Tags 3 and 4 both match in the second configuration and tag 2 in the first. The later
    // configuration is preferred, and its first match gives 3.
    CCryptoParam found = caps.FindCryptoParam(MEDIA_PROTOCOL_RTP_SAVP, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 0);
    EXPECT_EQ(found.GetTag(), 3);
    // Nothing in the second configuration has this session parameter, so the search falls back to
    // the first one and finds tag 1.
    found = caps.FindCryptoParam(MEDIA_PROTOCOL_RTP_SAVP, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80,
                                 CRYPTO_SESSION_UNENCRYPTED_SRTCP);
    EXPECT_EQ(found.GetTag(), 1);
    // No parameter uses this suite. A miss is reported by an empty parameter with suite NONE and
    // no keys, so callers have to check the suite.
    found = caps.FindCryptoParam(MEDIA_PROTOCOL_RTP_SAVP, CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 0);
    EXPECT_EQ(found.GetCryptoSuite(), CRYPTO_SUITE_NONE);
    EXPECT_EQ(found.GetKeyParams().GetSize(), 0u);
}

// A payload type may appear once in a mapping, while a codec may appear under several numbers.
TEST(PayloadTypeMappingTest, AddFindAndRemoveFirst)
{
    CPayloadTypeCodecMapping mapping;
    EXPECT_TRUE(mapping.Add(CPayloadTypeCodecPair(96, CODEC_H264)));
    EXPECT_FALSE(mapping.Add(CPayloadTypeCodecPair(96, CODEC_ISAC)));
    EXPECT_TRUE(mapping.Add(CPayloadTypeCodecPair(97, CODEC_H264)));
    EXPECT_EQ(mapping.FindPayloadTypeCodecPair(97), 1);
    EXPECT_EQ(mapping.FindPayloadTypeCodecPair(98), -1);

    // Returns the pair and also takes it out of the mapping, so repeated calls hand out a codec's
    // numbers in order. Here 96 goes and 97 is left.
    CPayloadTypeCodecPair first = mapping.RemoveFirst(CODEC_H264);
    EXPECT_EQ(first.m_nPayloadType, 96);
    // iSAC was refused at 96 above, so there is nothing to remove; the result is the pair of -1
    // and CODEC_NONE.
    CPayloadTypeCodecPair none = mapping.RemoveFirst(CODEC_ISAC);
    EXPECT_EQ(none.m_nPayloadType, -1);
    EXPECT_EQ(none.m_eCodec, CODEC_NONE);
    EXPECT_EQ(PairsOf(mapping), (Pairs{{97, 109}}));
}

TEST(PayloadTypeMappingTest, InsertFrontKeepsTheExistingCodecOnAConflict)
{
    struct Case {
        Pairs own;
        Pairs front;
        Pairs result;
        int warnings;
    };
    // The front's payload types come first, in the front's order, followed by the rest of the own
    // pairs. In the last row both numbers conflict: the order becomes 102, 101 as in the front,
    // but the codecs stay 24 and 22, with one warning each. An identical pair, such as 96 with 108
    // in the second row, moves without a warning.
    const Case cases[] = {
        {{{96, 108}, {97, 24}}, {{96, 109}}, {{96, 108}, {97, 24}}, 1},
        {{{96, 108}, {97, 24}}, {{98, 109}, {96, 108}}, {{98, 109}, {96, 108}, {97, 24}}, 0},
        {{}, {{0, 4}, {8, 2}}, {{0, 4}, {8, 2}}, 0},
        {{{0, 4}}, {}, {{0, 4}}, 0},
        {{{101, 22}, {102, 24}}, {{102, 25}, {101, 21}}, {{102, 24}, {101, 22}}, 2},
    };
    for (const Case& c : cases) {
        // A new sink for each row keeps the warnings of one row out of the next row's count.
        TestSupport::CaptureSink sink;
        TestSupport::LoggerScope scope(sink);
        CPayloadTypeCodecMapping mapping = MappingOf(c.own);
        mapping.InsertFront(MappingOf(c.front));
        EXPECT_EQ(PairsOf(mapping), c.result);
        EXPECT_EQ(sink.Count(L"CPayloadTypeCodecMapping::InsertFront(): Unable to add new mapping"), c.warnings);
    }
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CPayloadTypeCodecMapping mapping = MappingOf({{96, 108}, {97, 24}});
    mapping.InsertFront(MappingOf({{96, 109}}));
    EXPECT_TRUE(sink.Contains(L"CPayloadTypeCodecMapping::InsertFront(): Unable to add new mapping (codec=109, "
                              L"payload type=96) as it conflicts with an existing mapping (codec=108, payload "
                              L"type=96)\n"));
}

TEST(PayloadTypeMappingTest, ApplyMappingTable)
{
    struct Case {
        const char* name;
        Pairs formats; // (payload type, codec) before
        Pairs mapping;
        Pairs after;          // formats after
        Pairs listMapping;    // the list's mapping after
    };
    // A format whose codec is in the mapping takes that codec's next unused pair; the others keep
    // their number unless the mapping claims it. In the row that skips numbers, 96 and 98 belong
    // to the mapping and 97 and 99 to the list, so the format at 96 moves to 100. The list's
    // mapping afterwards holds the formats' pairs in list order, then the mapping pairs that no
    // format used.
    const Case cases[] = {
        {"mapped codecs take the mapping's numbers, others keep theirs",
         {{0, 4}, {18, 12}, {101, 22}},
         {{101, 22}, {102, 24}},
         {{0, 4}, {18, 12}, {101, 22}},
         {{0, 4}, {18, 12}, {101, 22}, {102, 24}}},
        {"a collision moves the unmapped format to the lowest free dynamic number",
         {{96, 108}, {109, 109}},
         {{96, 109}},
         {{97, 108}, {96, 109}},
         {{97, 108}, {96, 109}}},
        {"a number the mapping gives away is taken from an unmapped format that had it",
         {{96, 109}, {96, 24}},
         {{96, 109}},
         {{96, 109}, {97, 24}},
         {{96, 109}, {97, 24}}},
        {"a mapped codec moves whatever number it had",
         {{111, 24}, {0, 4}},
         {{103, 24}},
         {{103, 24}, {0, 4}},
         {{103, 24}, {0, 4}}},
        {"two formats of one codec take its first and second pair",
         {{96, 109}, {97, 109}},
         {{120, 109}, {121, 109}},
         {{120, 109}, {121, 109}},
         {{120, 109}, {121, 109}}},
        {"the second of two formats of one codec keeps its number when free",
         {{96, 109}, {98, 109}},
         {{120, 109}},
         {{120, 109}, {98, 109}},
         {{120, 109}, {98, 109}}},
        {"a moved format skips numbers used by the list and by the mapping",
         {{96, 24}, {97, 25}, {99, 108}},
         {{96, 109}, {98, 34}},
         {{100, 24}, {97, 25}, {99, 108}},
         {{100, 24}, {97, 25}, {99, 108}, {96, 109}, {98, 34}}},
        {"an unmapped format without a payload type is removed",
         {{-1, 24}, {0, 4}},
         {{101, 22}},
         {{0, 4}},
         {{0, 4}, {101, 22}}},
        {"an empty mapping leaves the numbers alone",
         {{96, 108}, {0, 4}},
         {},
         {{96, 108}, {0, 4}},
         {{96, 108}, {0, 4}}},
    };
    for (const Case& c : cases) {
        CMediaCapabilities caps;
        for (const auto& f : c.formats)
            caps.AddFormat(CAudioFormat(f.first, static_cast<etCodecType>(f.second), 8000, 0, 0, 1));
        // A leftover pair that appears in no expected result: applying a mapping must replace the
        // list's old mapping, not add to it.
        caps.SetPayloadTypeCodecMappings(MappingOf({{5, 5}}));
        MappingOf(c.mapping).ApplyMapping(caps);
        EXPECT_EQ(FormatsOf(caps), c.after) << c.name;
        EXPECT_EQ(PairsOf(caps.GetCodecPayloadTypeMappings()), c.listMapping) << c.name;
    }
}

TEST(PayloadTypeMappingTest, FullDynamicRangeDropsTheFormatThatMustMove)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    // 97 to 127 in use by the list, 96 mapped to H.264; iSAC at 96 has nowhere to go.
    CMediaCapabilities caps;
    caps.AddFormat(CAudioFormat(96, CODEC_ISAC, 16000, 0, 0, 1));
    for (int pt = 97; pt <= 127; ++pt)
        caps.AddFormat(CAudioFormat(pt, CODEC_G711U_64, 8000, 0, 0, 1));
    caps.AddFormat(CAudioFormat(0, CODEC_G711A_64, 8000, 0, 0, 1));
    // No format in the list uses H.264, yet its pair still reserves 96, which forces iSAC to look
    // for another number.
    MappingOf({{96, 109}}).ApplyMapping(caps);
    // 33 formats were added: iSAC, 31 of PCMU and one PCMA. Only iSAC is dropped.
    EXPECT_EQ(caps.GetSize(), 32u);
    EXPECT_EQ(caps.FindFormat(CODEC_ISAC, -1), -1);
    EXPECT_EQ(caps.GetFormat(0)->GetPayloadType(), 97) << "the next format moved into the freed index";
    EXPECT_EQ(caps.GetFormat(31)->GetCodec(), CODEC_G711A_64);
    EXPECT_TRUE(sink.Contains(L"CPayloadTypeCodecMapping::ApplyMapping(): Removing Format: iSAC as no available "
                              L"payload type was found\n"));
    // PCMA is the last format, so this entry shows that the walk still reaches the end of the list
    // after a removal shifted the indexes. Its number 0 is kept.
    EXPECT_TRUE(sink.Contains(L"CPayloadTypeCodecMapping::ApplyMapping(): Mapping Format: PCMA to Payload Type: 0\n"));

    // With 127 free the same format moves there.
    CMediaCapabilities roomy;
    roomy.AddFormat(CAudioFormat(96, CODEC_ISAC, 16000, 0, 0, 1));
    // Stops at 126, leaving 127 as the only free number from 96 upwards.
    for (int pt = 97; pt <= 126; ++pt)
        roomy.AddFormat(CAudioFormat(pt, CODEC_G711U_64, 8000, 0, 0, 1));
    MappingOf({{96, 109}}).ApplyMapping(roomy);
    EXPECT_EQ(roomy.GetFormat(0)->GetPayloadType(), 127);
}

TEST(MediaCapabilitiesTest, LogWritesOneEntryPerFormat)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CMediaCapabilities caps;
    caps.Log();
    EXPECT_EQ(sink.Count(L"\t\tEmpty.\n"), 1);
    caps.AddFormat(Audio(0, CODEC_G711U_64));
    caps.AddFormat(Audio(8, CODEC_G711A_64));
    // Drops the entries logged so far, so that the count below covers only the next call to Log.
    sink.Clear();
    caps.Log();
    EXPECT_TRUE(sink.Contains(L"t\t\tformat[1]= {\n\tAudio - PCMA, Codec ID: 2, Max Bitrate: 64Kbps, Payload Type: 8, "
                              L"Sample Rate: 8000\n\t}\n"));
    EXPECT_EQ(sink.Count(L"format["), 2);
}
