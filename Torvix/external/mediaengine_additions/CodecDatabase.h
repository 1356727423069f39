// The video coding module's built-in codec list and codec database: which encoder and decoder
// serve a codec type, the channel's codec check, and the default SVC layer layout.
#pragma once

#include "VideoCodecInterface.h"
#include "VideoTypes.h"

#include <cstdint>
#include <memory>
#include <string>

namespace webrtc {

class VideoCodingModule {
public:
    static constexpr uint8_t kNumberOfCodecs = 6;
    static uint8_t NumberOfCodecs() { return kNumberOfCodecs; }
    // Clears the record and fills it; -4 for an index above the list.
    static int32_t Codec(uint8_t listId, VideoCodec* settings);
    // The first entry of that type; -1 when none.
    static int32_t Codec(VideoCodecType codecType, VideoCodec* settings);
};

class VCMCodecDataBase {
public:
    // null when no encoder serves the type (I420 with simulcast, RED, ULPFEC, MPEG-4, ...).
    static VideoEncoder* CreateEncoder(VideoCodecType type, bool simulcast);
    static VideoDecoder* CreateDecoder(VideoCodecType type);
};

// Fills an H.264 SVC record's layer list with the default layout; nothing for a null record or
// one without a size.
void H264SVCInitDefaultLayers(VideoCodec* codec);

// The channel's check before a codec is set; empty when valid, else the reason.
std::string CodecValid(const VideoCodec& codec);

} // namespace webrtc
