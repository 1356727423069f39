#include "manager/media/VideoManager.h"

namespace Media {

CVideoManager::~CVideoManager() { Terminate(); }

int CVideoManager::Initialize(IBaseVideoAdaptor* adaptor)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        m_pAdaptor = adaptor;
    else if (adaptor != m_pAdaptor)
        delete adaptor; // owned from here on, like the one kept
    return 0;
}

int CVideoManager::Terminate()
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 0;
    if (m_pAdaptor != nullptr) {
        result = m_pAdaptor->Terminate();
        delete m_pAdaptor;
        m_pAdaptor = nullptr;
    }
    return result;
}

int CVideoManager::GetMediaCapabilities(Utils::CMediaSession& session, bool)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (Utils::CVideoConnection* video = session.GetVideoConnection()) {
        video->DisableConnection();
        video->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
    }
    return 0;
}

int CVideoManager::ProcessMediaCapabilities(Utils::CMediaSession& session, bool, etRemoteCapabilityContext)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr)
        return 1;
    video->DisableConnection();
    video->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
    return 1;
}

int CVideoManager::ResetMediaState(Utils::CMediaSession& session)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CVideoConnection* video = session.GetVideoConnection();
    if (video == nullptr)
        return 1;
    video->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, true);
    return 0;
}

} // namespace Media
