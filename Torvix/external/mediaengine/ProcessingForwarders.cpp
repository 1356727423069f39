// The one function of webrtc-audio-processing that the engine calls by name, the module's maker,
// defined here and forwarding to the library's, looked up on its first call (AvLibraries.h): a start
// that makes no call never binds the library (about 1,100 symbol relocations before main). The rest
// of its interface is reached through the module's virtual functions. Compiled with hidden
// visibility: it serves the engine's own call only. Another maker called leaves the link unresolved.

#include "webrtc/modules/audio_processing/include/audio_processing.h"

#include "external/mediaengine_additions/AvLibraries.h"

namespace webrtc {

AudioProcessing* AudioProcessing::Create(const Config& config)
{
    static std::atomic<void*> slot{nullptr};
    using Maker = AudioProcessing* (*)(const Config&);
    // The library's name of this member function.
    return ::mediaengine::FoundAvFunction<Maker>(::mediaengine::AvLibrary::kAudioProcessing,
                                                 "_ZN6webrtc15AudioProcessing6CreateERKNS_6ConfigE", slot)(config);
}

} // namespace webrtc
