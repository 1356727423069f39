#pragma once
// The core's bootstrap object. So far it builds the media layer: the engine audio adaptor, made,
// initialised and given the user's defaults, and the engine video adaptor bound to its voice engine,
// handed to a media manager that owns both from then on.
// The rest of the start-up (listener, managers, logging) joins here as it is built.

#include <functional>
#include <optional>
#include <string>

#include "useragent/SoundAdaptor/WebRTCAudioAdaptor.h"

namespace Media {
class CMediaManager;
}

class CEndpoint {
public:
    using EngineSetup = CWebRTCAudioAdaptor::EngineSetup;
    using UserDefaultLookup = CWebRTCAudioAdaptor::UserDefaultLookup;

    // The process's endpoint, made on the first call (from the main thread, before any other).
    static CEndpoint* Instance();

    CEndpoint() = default;
    ~CEndpoint();
    CEndpoint(const CEndpoint&) = delete;
    CEndpoint& operator=(const CEndpoint&) = delete;

    // Where the audio adaptor reads the user's own settings (the ring tone); the application hands
    // it in before the media layer is built. The lookup is called on the media threads.
    void SetUserDefaults(UserDefaultLookup lookup) { m_userDefaults = std::move(lookup); }
    // Runs between the voice engine's creation and its start: tests choose the audio device here.
    void SetEngineSetup(EngineSetup setup) { m_engineSetup = std::move(setup); }

    // The engine audio adaptor, initialised, with the user's defaults, and the engine video adaptor
    // on its voice engine, under a new media manager. False (and no media manager) when either
    // adaptor does not initialise.
    bool InstantiateMediaManager();
    // Terminates the media manager (which deletes its adaptors) and deletes it.
    void DestroyMediaManager();
    Media::CMediaManager* GetMediaManager() const { return m_pMediaManager; }

private:
    Media::CMediaManager* m_pMediaManager = nullptr;
    UserDefaultLookup m_userDefaults;
    EngineSetup m_engineSetup;
};
