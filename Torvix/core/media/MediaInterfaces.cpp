// Bodies of the media managers' interface members that live in the core.

#include "core/media/IMediaManager.h"
#include "core/media/MediaFormat.h"
#include "core/media/MediaMetrics.h"

namespace Media {

ICommonMediaManager::~ICommonMediaManager() {}

IMediaManager::~IMediaManager() {}

IAudioManager::~IAudioManager() {}

IVideoManager::~IVideoManager() {}

CSessionMediaMetrics::~CSessionMediaMetrics() {}

CCommonRxTxMediaMetrics::CCommonRxTxMediaMetrics() = default;

CCommonRxTxMediaMetrics::CCommonRxTxMediaMetrics(const CCommonRxTxMediaMetrics& other) { *this = other; }

CCommonRxTxMediaMetrics& CCommonRxTxMediaMetrics::operator=(const CCommonRxTxMediaMetrics& other)
{
    if (this == &other)
        return *this;
    SetMediaFormat(other.m_pMediaFormat);
    mediaState = other.mediaState;
    srcAddr = other.srcAddr;
    destAddr = other.destAddr;
    encryption = other.encryption;
#define ORS_METRIC_COMMON_RXTX(field, inbound) field = other.field;
#include "core/media/MediaMetrics.def"
    return *this;
}

CCommonRxTxMediaMetrics::~CCommonRxTxMediaMetrics() { delete m_pMediaFormat; }

void CCommonRxTxMediaMetrics::SetMediaFormat(const Utils::CMediaFormat* format)
{
    Utils::CMediaFormat* copy = format != nullptr ? format->Clone() : nullptr;
    delete m_pMediaFormat;
    m_pMediaFormat = copy;
}

ISpecificVideoRxTxInterface::~ISpecificVideoRxTxInterface() = default;

ISpecificAudioRxTxInterface::~ISpecificAudioRxTxInterface() = default;

CAudioMediaMetrics::CAudioMediaMetrics() {}

CAudioMediaMetrics::~CAudioMediaMetrics() {}

CVideoMediaMetrics::CVideoMediaMetrics() {}

CVideoMediaMetrics::~CVideoMediaMetrics() {}

} // namespace Media
