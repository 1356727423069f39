#pragma once
// Metric records of the media layer: one audio and one video record for the current session,
// each a tree of parts. The adaptors fill them, the media manager hands them to the QoS manager,
// which owns and deletes them through the base. -1 is a value not measured.

#include <cstdint>

#include "core/Address.h"

namespace Utils {
class CMediaFormat;
}

namespace Media {

// Selections of the parts of a record that a metric query wants.
enum etAudioMediaMetricPaths : int32_t {
    eAUDIO_PATH_SESSION = 1,
    eAUDIO_PATH_RX = 2,
    eAUDIO_PATH_TX = 4,
    eAUDIO_PATH_REALTIME = 8,
    eAUDIO_PATH_QUALITY = 16,
    eAUDIO_PATH_ALL = 31
};
enum etVideoMediaMetricPaths : int32_t {
    eVIDEO_PATH_SESSION = 1,
    eVIDEO_PATH_RX = 2,
    eVIDEO_PATH_TX = 4,
    eVIDEO_PATH_ALL = 7
};

#define ORS_METRIC_FIELD(field, inbound) int32_t field = -1;

class CSessionMediaMetrics {
public:
    CSessionMediaMetrics() = default;
    CSessionMediaMetrics(const CSessionMediaMetrics&) = default;
    CSessionMediaMetrics& operator=(const CSessionMediaMetrics&) = default;
    virtual ~CSessionMediaMetrics();

#define ORS_METRIC_SESSION ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
};

// Media states: 0 unknown, 1 idle, 2 active, 3 muted. Encryption: -1 unknown, 0 none, 2 AES,
// 3 to 9 the SRTP suites. The media format is held by value (a copy of its own).
class CCommonRxTxMediaMetrics {
public:
    CCommonRxTxMediaMetrics();
    CCommonRxTxMediaMetrics(const CCommonRxTxMediaMetrics& other);
    CCommonRxTxMediaMetrics& operator=(const CCommonRxTxMediaMetrics& other);
    ~CCommonRxTxMediaMetrics();

    // Keeps a copy; null clears it.
    void SetMediaFormat(const Utils::CMediaFormat* format);
    const Utils::CMediaFormat* GetMediaFormat() const { return m_pMediaFormat; }

    int32_t mediaState = 0;
    Utils::CTransportAddress srcAddr{L"0.0.0.0", 0};
    Utils::CTransportAddress destAddr{L"0.0.0.0", 0};
    int32_t encryption = -1;
#define ORS_METRIC_COMMON_RXTX ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"

private:
    Utils::CMediaFormat* m_pMediaFormat = nullptr;
};

class CCommonRxMediaMetrics : public CCommonRxTxMediaMetrics {
public:
#define ORS_METRIC_COMMON_RX ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
};

class CCommonTxMediaMetrics : public CCommonRxTxMediaMetrics {
public:
#define ORS_METRIC_COMMON_TX ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
};

class CSpecificVideoRxTxMetrics {
public:
#define ORS_METRIC_VIDEO_ONLY ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
};

class CSpecificAudioRxTxMetrics {};

class ISpecificVideoRxTxInterface {
public:
    virtual ~ISpecificVideoRxTxInterface();
    virtual CSpecificVideoRxTxMetrics& getSpecificVideoRxTx() = 0;
};

class ISpecificAudioRxTxInterface {
public:
    virtual ~ISpecificAudioRxTxInterface();
    virtual CSpecificAudioRxTxMetrics& getSpecificAudioRxTx() = 0;
};

class CVideoRxMediaMetrics : public CCommonRxMediaMetrics, public ISpecificVideoRxTxInterface {
public:
    CSpecificVideoRxTxMetrics& getSpecificVideoRxTx() override { return m_VideoOnly; }
    const CSpecificVideoRxTxMetrics& getSpecificVideoRxTx() const { return m_VideoOnly; }
#define ORS_METRIC_VIDEO_RX ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
    CSpecificVideoRxTxMetrics m_VideoOnly;
};

class CVideoTxMediaMetrics : public CCommonTxMediaMetrics, public ISpecificVideoRxTxInterface {
public:
    CSpecificVideoRxTxMetrics& getSpecificVideoRxTx() override { return m_VideoOnly; }
    const CSpecificVideoRxTxMetrics& getSpecificVideoRxTx() const { return m_VideoOnly; }
    CSpecificVideoRxTxMetrics m_VideoOnly;
};

// Receive network quality: 1 critical, 2 poor, 3 average, 4 good, -1 unknown.
class CAudioRxMediaMetrics : public CCommonRxMediaMetrics, public ISpecificAudioRxTxInterface {
public:
    CSpecificAudioRxTxMetrics& getSpecificAudioRxTx() override { return m_AudioOnly; }
    const CSpecificAudioRxTxMetrics& getSpecificAudioRxTx() const { return m_AudioOnly; }
    int32_t recvNetworkQuality = -1;
#define ORS_METRIC_AUDIO_RX ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
    CSpecificAudioRxTxMetrics m_AudioOnly;
};

class CAudioTxMediaMetrics : public CCommonTxMediaMetrics, public ISpecificAudioRxTxInterface {
public:
    CSpecificAudioRxTxMetrics& getSpecificAudioRxTx() override { return m_AudioOnly; }
    const CSpecificAudioRxTxMetrics& getSpecificAudioRxTx() const { return m_AudioOnly; }
    CSpecificAudioRxTxMetrics m_AudioOnly;
};

class CAudioRealTimeMediaMetrics {
public:
#define ORS_METRIC_REALTIME(type, field, initial) type field = initial;
#include "core/media/MediaMetrics.def"
};

// Echo cancellation as the message enumeration numbers it (0 unchanged .. 6 network).
class CAudioMediaMetrics : public CSessionMediaMetrics {
public:
    CAudioMediaMetrics();
    ~CAudioMediaMetrics() override;

    int32_t echoCancellation = 0;
    double echoReturnLoss = -1.0;
#define ORS_METRIC_AUDIO ORS_METRIC_FIELD
#include "core/media/MediaMetrics.def"
    CAudioRxMediaMetrics rxMetrics;
    CAudioTxMediaMetrics txMetrics;
    CAudioRealTimeMediaMetrics realTimeMetrics;
};

class CVideoMediaMetrics : public CSessionMediaMetrics {
public:
    CVideoMediaMetrics();
    ~CVideoMediaMetrics() override;

    CVideoRxMediaMetrics rxMetrics;
    CVideoTxMediaMetrics txMetrics;
};

#undef ORS_METRIC_FIELD

} // namespace Media
