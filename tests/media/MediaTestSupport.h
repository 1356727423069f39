#pragma once
// Shared pieces of the media manager tests: the configuration home and bus collector of the
// runtime tests, a call's audio session built from codec lists, and lists written as text.

#include <string>

#include "../runtime/RuntimeTestSupport.h"
#include "../support/FakeAudioAdaptor.h"
#include "core/media/MediaSession.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace MediaTest {

inline Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

// "codec/payload" for each format, in order: "4/0 22/101".
inline std::string Describe(const Utils::CMediaCapabilities& list)
{
    std::string out;
    for (unsigned int i = 0; i < list.GetSize(); ++i) {
        const Utils::CMediaFormat* f = list.GetFormat(static_cast<int>(i));
        out += (out.empty() ? "" : " ") + std::to_string(f->GetCodec()) + "/" + std::to_string(f->GetPayloadType());
    }
    return out;
}

// The far end's formats, "codec/payload" each, into the far-end list and the received copy.
inline void FarEndOffers(Utils::CMediaSession& session, const std::vector<std::pair<int, int>>& formats)
{
    Utils::CAudioConnection* audio = session.GetAudioConnection();
    for (const auto& [codec, payload] : formats) {
        Utils::CAudioFormat format(payload, static_cast<Utils::etCodecType>(codec), 8000, 20, 160, 1);
        audio->GetFarEndCapabilities().AddFormat(format);
        audio->GetReceivedFarEndCapabilities().AddFormat(format);
    }
}

} // namespace MediaTest
