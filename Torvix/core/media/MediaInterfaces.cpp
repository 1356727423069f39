// Bodies of the media managers' and video adaptor's interface members that live in the core.

#include "core/media/IBaseVideoAdaptor.h"
#include "core/media/IMediaManager.h"
#include "core/media/MediaMetrics.h"

namespace Media {

ICommonMediaManager::~ICommonMediaManager() {}

IMediaManager::~IMediaManager() {}

IAudioManager::~IAudioManager() {}

IVideoManager::~IVideoManager() {}

CSessionMediaMetrics::~CSessionMediaMetrics() {}

CAudioMediaMetrics::CAudioMediaMetrics() {}

CAudioMediaMetrics::~CAudioMediaMetrics() {}

CVideoMediaMetrics::CVideoMediaMetrics() {}

CVideoMediaMetrics::~CVideoMediaMetrics() {}

IBaseVideoAdaptor::~IBaseVideoAdaptor() {}

bool IBaseVideoAdaptor::SetInCameraAcquireMode(bool enabled)
{
    m_bInCameraAcquireMode = enabled;
    return m_bInCameraAcquireMode;
}

bool IBaseVideoAdaptor::SetVideoAutoStartState(bool enabled)
{
    m_bVideoAutoStartState = enabled;
    return m_bVideoAutoStartState;
}

bool IBaseVideoAdaptor::SetVideoPerformanceMode(bool enabled)
{
    m_bVideoPerformanceMode = enabled;
    return m_bVideoPerformanceMode;
}

} // namespace Media
