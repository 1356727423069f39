/*
 * Holds the table of codec defaults, picks the encoder or decoder class for a codec type, and
 * checks a codec record. A record starts in one of the Codec overloads, which both hand a table
 * row to Fill, and can then be changed. For an SVC record H264SVCInitDefaultLayers has to come
 * after that, because it derives the layers from the size and bitrates already in the record.
 * CodecValid reads the finished record without changing it. The functions share constant tables
 * and no mutable state.
 */
#include "CodecDatabase.h"

#include "H264RateTables.h"
#include "VSSH263Codec.h"
#include "VSSH264Codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace webrtc {

namespace {

struct ListEntry {
    const char* plName;
    VideoCodecType type;
    uint8_t plType;
    uint32_t startBitrate, minBitrate, maxBitrate;
    uint8_t maxFramerate;
};

// The rows are positional, so their order is the list index callers pass and the values follow the
// field order of ListEntry. The plain H263 row stands before H263-1998 because both have the same
// type and the lookup by type stops at the first.
constexpr ListEntry kCodecList[VideoCodingModule::kNumberOfCodecs] = {
    {"VP8", kVideoCodecVP8, 120, 100, 30, 0, 30},
    {"I420", kVideoCodecI420, 124, 36495, 30, 36495, 30},
    {"H264", kVideoCodecH264, 98, 160, 100, 0, 30},
    {"H264-SVC", kVideoCodecH264SVC, 99, 160, 100, 0, 30},
    {"H263", kVideoCodecH263, 34, 360, 200, 0, 30},
    {"H263-1998", kVideoCodecH263, 121, 360, 200, 0, 30},
};

// H.263 picture sizes: 4CIF, CIF, QCIF, SQCIF, 16CIF.
constexpr uint16_t kH263Sizes[][2] = {{704, 576}, {352, 288}, {176, 144}, {128, 96}, {1408, 1152}};

// Clearing first matters: the fields not set below, such as the simulcast stream count and the SVC
// layer count, are then zero. The 352 x 288 default is one of kH263Sizes and a multiple of 16 both
// ways, so it passes either H.263 size check in CodecValid.
void Fill(const ListEntry& e, VideoCodec* c)
{
    std::memset(c, 0, sizeof *c);
    std::snprintf(c->plName, sizeof c->plName, "%s", e.plName);
    c->codecType = e.type;
    c->plType = e.plType;
    c->startBitrate = e.startBitrate;
    c->minBitrate = e.minBitrate;
    c->maxBitrate = e.maxBitrate;
    c->maxFramerate = e.maxFramerate;
    c->width = 352;
    c->height = 288;
    if (e.type == kVideoCodecH264 || e.type == kVideoCodecH264SVC) {
        VideoCodecH264& h = c->codecSpecific.H264; // the SVC variant begins with the same fields
        h.packetization = kH264NonInterleavedMode;
        h.complexity = 0;
        h.profile = 0;
        h.level = 30;
        h.useFMO = false;
        h.dontSendParameterSets = false;
        h.keyFrameInterval = 0;
    } else if (e.type == kVideoCodecVP8) {
        c->codecSpecific.VP8.pictureLossIndicationOn = true;
        c->codecSpecific.VP8.feedbackModeOn = false;
        c->codecSpecific.VP8.numberOfTemporalLayers = 1;
    }
}

} // namespace

int32_t VideoCodingModule::Codec(uint8_t listId, VideoCodec* settings)
{
    // The index is checked before the table is read: 0 to 5 are valid, and on failure the record
    // is left as it was.
    if (!settings || listId >= kNumberOfCodecs)
        return -4;
    Fill(kCodecList[listId], settings);
    return 0;
}

// For kVideoCodecH263 this gives the row with payload type 34; the H263-1998 row is reached by
// index 5. A null record ends in -1 here, not in the -4 of the overload above.
int32_t VideoCodingModule::Codec(VideoCodecType codecType, VideoCodec* settings)
{
    for (const ListEntry& e : kCodecList) {
        if (e.type == codecType && settings) {
            Fill(e, settings);
            return 0;
        }
    }
    return -1;
}

// The second argument is ignored. Both H.264 types share one encoder class, told apart by the
// flag, and a caller must handle null for the types without an encoder.
VideoEncoder* VCMCodecDataBase::CreateEncoder(VideoCodecType type, bool)
{
    switch (type) {
    case kVideoCodecH263: return VSSH263Encoder::Create();
    case kVideoCodecH264: return VSSH264Encoder::Create(false);
    case kVideoCodecH264SVC: return VSSH264Encoder::Create(true);
    default: return nullptr; // VP8 and I420 are not built into this engine
    }
}

VideoDecoder* VCMCodecDataBase::CreateDecoder(VideoCodecType type)
{
    switch (type) {
    case kVideoCodecH263: return VSSH263Decoder::Create();
    case kVideoCodecH264: return VSSH264Decoder::CreateAVC();
    case kVideoCodecH264SVC: return VSSH264Decoder::CreateSVC();
    default: return nullptr;
    }
}

void H264SVCInitDefaultLayers(VideoCodec* codec)
{
    if (!codec || codec->width == 0 || codec->height == 0)
        return;
    VideoCodecH264SVC& s = codec->codecSpecific.H264SVC;
    s.packetization = kH264NonInterleavedMode;
    s.dontSendParameterSets = false;
    s.complexity = 0;
    s.profile = 0;
    s.level = 40;
    s.quality = 0;
    s.useFMO = false;
    s.reserved = 0;
    s.svcLayerCount = 3;
    // The lowest layer has half the width and height, and its bitrate is not allowed below the
    // record's minimum. For 352 x 288 it is 176 x 144.
    const uint32_t base = std::max<uint32_t>(codec->minBitrate, FindLayerBitrate(codec->width / 2, codec->height / 2, 36));
    const uint32_t hi = FindLayerBitrate(codec->width, codec->height, 60);
    s.svcLayers[0] = {base, 0, static_cast<uint16_t>(codec->width / 2), static_cast<uint16_t>(codec->height / 2)};
    // The middle layer is full size at the midpoint of the two rates: a base of 200 and a top of
    // 600 give 400.
    s.svcLayers[1] = {base + (hi - base) / 2, 1, codec->width, codec->height};
    s.svcLayers[2] = {hi, 2, codec->width, codec->height};
    // A fourth layer is added when the record allows more than the top rate. The list's SVC entry
    // has a maximum of 0, so it keeps three layers.
    if (hi < codec->maxBitrate) {
        s.svcLayerCount = 4;
        s.svcLayers[3] = {codec->maxBitrate, 2, codec->width, codec->height};
    }
}

std::string CodecValid(const VideoCodec& c)
{
    // Compares just the first characters, so a longer name passes too: "H263" also accepts
    // "H263-1998".
    auto prefix = [&](const char* name) { return std::strncmp(c.plName, name, std::strlen(name)) == 0; };
    bool nameOk = false;
    switch (c.codecType) {
    case kVideoCodecH263: nameOk = prefix("H263-1998") || prefix("H263"); break;
    case kVideoCodecH264: nameOk = prefix("H264"); break;
    case kVideoCodecH264SVC: nameOk = prefix("H264-SVC"); break;
    case kVideoCodecVP8: nameOk = prefix("VP8"); break;
    case kVideoCodecI420: nameOk = prefix("I420"); break;
    case kVideoCodecRED: nameOk = strncasecmp(c.plName, "red", 3) == 0; break;
    case kVideoCodecULPFEC: nameOk = strncasecmp(c.plName, "ULPFEC", 6) == 0; break;
    default: break;
    }
    if (!nameOk)
        return "Codec type doesn't match pl_name";
    // These two types skip the size and bitrate checks below, so their records may leave those
    // fields at zero.
    if (c.codecType == kVideoCodecRED || c.codecType == kVideoCodecULPFEC)
        return {};
    char text[64];
    if (c.width > 1920 || c.height > 1200) {
        std::snprintf(text, sizeof text, "Invalid codec size: %u x %u", c.width, c.height);
        return text;
    }
    if (c.startBitrate < 30) {
        std::snprintf(text, sizeof text, "Invalid start_bitrate: %u", c.startBitrate);
        return text;
    }
    if (c.minBitrate < 30) {
        std::snprintf(text, sizeof text, "Invalid min_bitrate: %u", c.minBitrate);
        return text;
    }
    if (c.numberOfSimulcastStreams == 1)
        return "Number of Simulcast streams can not be 1";
    if (c.codecType == kVideoCodecH263) {
        // The name decides the size rule here, since both variants share one codec type: multiples
        // of 16 for these names, a fixed list of sizes for plain H263.
        if (prefix("H263-1998") || prefix("H263-2000")) {
            if (c.width % 16 != 0 || c.height % 16 != 0)
                return "Invalid size for H.263-1998";
        } else {
            bool known = false;
            for (const auto& size : kH263Sizes)
                known = known || (c.width == size[0] && c.height == size[1]);
            if (!known)
                return "Invalid size for H.263";
        }
    }
    return {};
}

} // namespace webrtc
