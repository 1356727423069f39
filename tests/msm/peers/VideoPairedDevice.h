// The paired device of shared control as a video engine, for the suites that run the core with
// its media manager.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "../../peers/PairedDevice.h"
#include "core/TextConversion.h"
#include "core/media/VideoFormat.h"
#include "message/MediaConversion.h"
#include "message/catalogue/Media.h"

namespace peertest {

// The paired device as a video engine: sipp registering an H.264 capability by INFO (under another
// client's id, which the device may not take) and answering the video operations that reach it.
inline void StartVideoPairedDevice(Sipp& device)
{
    Msg::CRegisterMediaCapabilitiesRequest offered;
    offered.clientId = 9;
    offered.requestId = 700;
    Msg::CMediaConversion conversion;
    Msg::CMediaFormat record;
    Utils::CH264Format h264(Msg::H264_LEVEL_3_0);
    h264.SetPayloadType(109);
    conversion.ConvertToXML(&h264, record);
    offered.mediaFormats.Add(record);
    std::string capabilities = Utils::UnicodeToUTF8(offered.Serialize().GetBuffer()).GetBuffer();
    std::erase(capabilities, '\n');
    std::erase(capabilities, '\r');
    device.calls = 1;
    device.timeout = "90s";
    const std::string scenario =
        std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/sc-video-device-uas.xml";
    // The core may send its next request before its 200 to the device's last answer, and sipp takes
    // neither while it is between two sends. Such a message is dropped instead of ending the call:
    // the 200s that can meet a send are optional rows, and the registrar repeats a request it relays.
    ASSERT_TRUE(device.Start({"-sf", scenario, "-key", "capabilities", capabilities, "-base_cseq", "10",
                              "-default_behaviors", "all,-abortunexp"}))
        << device.Log();
}

} // namespace peertest
