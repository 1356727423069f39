#include "Endpoint.h"

#include "core/Logger.h"
#include "manager/media/MediaManager.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace {

constexpr int kUI = 57; // UI

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

} // namespace

CEndpoint* CEndpoint::Instance()
{
    // Never destroyed at exit: the stop sequence frees what it holds while the bus still runs.
    static CEndpoint* endpoint = new CEndpoint();
    return endpoint;
}

CEndpoint::~CEndpoint() { DestroyMediaManager(); }

bool CEndpoint::InstantiateMediaManager()
{
    if (m_pMediaManager != nullptr)
        return true;
    auto* audio = m_engineSetup ? new CWebRTCAudioAdaptor(m_engineSetup) : new CWebRTCAudioAdaptor();
    audio->SetUserDefaults(m_userDefaults);
    if (audio->Initialize() != 0) {
        Log().Error(kUI, L"CEndpoint::%ls: - Audio Adaptor initialized failed.\n", L"InstantiateMediaManager");
        // No manager took it over: it is ours to free.
        delete audio;
        return false;
    }
    // The video adaptor runs on the audio adaptor's voice engine.
    auto* video = new Media::CWebRTCVideoAdaptor();
    if (video->Initialize(audio) != 0) {
        Log().Error(kUI, L"CEndpoint::%ls: - Video Adaptor initialized failed.\n", L"InstantiateMediaManager");
        // Neither adaptor has an owner yet; the video one goes first, as it is bound to the other.
        delete video;
        delete audio;
        return false;
    }
    m_pMediaManager = new Media::CMediaManager(audio, video);
    return true;
}

void CEndpoint::DestroyMediaManager()
{
    if (m_pMediaManager == nullptr)
        return;
    m_pMediaManager->Terminate();
    delete m_pMediaManager;
    m_pMediaManager = nullptr;
    Log().Debug(kUI, L"CEndpoint::DestroyMediaManager() : MediaManager destroyed.\n");
}
