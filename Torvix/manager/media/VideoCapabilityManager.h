#pragma once
// Negotiation of a call's video formats: the far end's H.264 and H.263 formats are brought down
// to what both sides support (changing both lists in place), and the local formats are lowered
// step by step when a running call must ask for less.

#include "core/media/IMediaManager.h"
#include "core/media/MediaCapabilities.h"
#include "core/media/MediaConnection.h"
#include "core/media/VideoFormat.h"

namespace Media {

class CVideoCapabilityManager {
public:
    CVideoCapabilityManager() = default;
    virtual ~CVideoCapabilityManager() = default;

    // 0 when some far-end format fits; 1 when none does (video is then disabled on the connection).
    int ProcessCapabilities(Utils::CVideoConnection* connection, etRemoteCapabilityContext context);
    // Index of the local format that matched, or -1; both formats are changed in place.
    int DetermineH263Codec(Utils::CH263Format* farEnd, Utils::CMediaCapabilities& local,
                           etRemoteCapabilityContext context);
    int DetermineH264Codec(Utils::CH264Format* farEnd, Utils::CMediaCapabilities& local,
                           etRemoteCapabilityContext context);
    int DetermineH261Codec(Utils::CH261Format* farEnd, Utils::CMediaCapabilities& local,
                           etRemoteCapabilityContext context);
    static bool IsConsistentWithCapabilities(Msg::etH264_PROFILE localProfile, uint8_t localIOP,
                                             Msg::etH264_PROFILE farProfile, uint8_t farIOP);
    void UpdateFormatsByLevel(Utils::CH264Format* farEnd, Utils::CH264Format* local, etRemoteCapabilityContext context);
    void UpdateFormatBandwidth(Utils::CH264Format* first, Utils::CH264Format* second);
    bool RestrictH263Caps(Utils::CMediaCapabilities& capabilities, Utils::etCodecType codec);
    bool RestrictH264Caps(Utils::CMediaCapabilities& capabilities, int levels);
    // Lowers the local list by one H.263 step and by `levels` H.264 levels.
    bool RestrictCapabilities(Utils::CVideoConnection* connection, int levels);
    void ModifyTransmitCaps(Utils::CMediaCapabilities&, Utils::CMediaCapabilities&) {}
    bool HaveCapsChanged(const Utils::CMediaCapabilities& first, const Utils::CMediaCapabilities& second);

private:
    void LevelStep(Utils::CH264Format* farEnd, Utils::CH264Format* local);
    void BitRateStep(Utils::CH264Format* farEnd, Utils::CH264Format* local);
};

} // namespace Media
