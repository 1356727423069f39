#pragma once
// The engine's libraries that only a call needs, loaded when the engine first calls one of their
// functions rather than when the process starts: libavcodec and libavutil (a G.722 encoder or an
// H.263 codec opened; with what they bind in turn some seventy libraries, about 25 ms of every
// start), libsrtp2 (an SRTP session; it binds NSS) and spandsp (a G.722 decoder, a DTMF tone or loss
// concealment; it binds libtiff and its image libraries) and libpulse (the sound server opened; it
// binds D-Bus, X11 and the sound-file codecs), and the codecs and camera library of a call
// (openh264, bcg729, libv4l2 with its converters), and webrtc-audio-processing (the audio
// processing module, made when the device first plays or records). They are the system's shared libraries,
// found by the names the linker would have recorded. The engine's calls go through forwarders
// (AvForwarders.cpp, and DspForwarders.cpp, PulseForwarders.cpp and ProcessingForwarders.cpp of the
// engine), each defined with ORS_LAZY_FORWARD where the function is a C one.

#include <atomic>

namespace mediaengine {

enum class AvLibrary { kCodec, kUtil, kSrtp, kSpanDsp, kPulse, kOpenH264, kBcg729, kV4l2, kAudioProcessing };

// The library's function of that name, the library loaded on the first call; a library or function
// that is missing ends the process with a message, as the dynamic loader would have at the start.
void* RequireAvFunction(AvLibrary library, const char* name);
// Whether the library has been loaded (by the engine or by anything else in the process).
bool IsAvLibraryLoaded(AvLibrary library);

// The function a forwarder stands for, looked up once into its slot.
template <class Function>
Function FoundAvFunction(AvLibrary library, const char* name, std::atomic<void*>& slot)
{
    void* found = slot.load(std::memory_order_acquire);
    if (found == nullptr) {
        found = RequireAvFunction(library, name);
        slot.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function>(found);
}

} // namespace mediaengine

// One forwarder: the function `name` with the header's own parameters, calling the library's.
#define ORS_LAZY_FORWARD(library, result, name, parameters, arguments)                                 \
    result name parameters                                                                             \
    {                                                                                                  \
        static std::atomic<void*> slot{nullptr};                                                       \
        return ::mediaengine::FoundAvFunction<decltype(&::name)>(::mediaengine::AvLibrary::library, #name, \
                                                                 slot) arguments;                      \
    }
