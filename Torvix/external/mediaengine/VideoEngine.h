// The video engine's interfaces: the engine object and the sub-interfaces that callers take from
// it with GetInterface and give back with Release. Channels are numbered from 0 and capture
// devices from 0x1001, so that a render id names either. Every operation that fails returns -1
// and leaves its reason in ViEBase::LastError.
//
// Not offered: lip synchronisation (ConnectAudioChannel records the pair and nothing more),
// bandwidth estimation, RED and FEC, retransmission on NACK, SRTP for video.
#pragma once

#include "external/mediaengine_additions/VideoTypes.h"

#include <cstdint>

namespace webrtc {

class VoiceEngine;

enum ViEErrors {
    kViENotInitialized = 12000,
    kViEBaseVoEFailure = 12001,
    kViEBaseChannelCreationFailed = 12002,
    kViEBaseInvalidChannelId = 12003,
    kViEBaseInvalidArgument = 12004,
    kViEBaseAlreadySending = 12005,
    kViEBaseNoReceiver = 12006,
    kViEBaseNotSending = 12007,      // StopSend on a channel that does not send
    kViEBaseNoDestination = 12008,
    kViECodecInvalidCodec = 12100,
    kViECodecNotSending = 12101,
    kViECodecNoEncoder = 12102,
    kViENetworkInvalidPort = 12200,
    kViENetworkInvalidAddress = 12201,
    kViENetworkBindFailed = 12202,
    kViENetworkReceiverExists = 12203,
    kViENetworkSocketError = 12204,
    kViECaptureDeviceDoesNotExist = 12300,
    kViECaptureDeviceAllocationFailed = 12301,
    kViECaptureDeviceAlreadyConnected = 12302,
    kViECaptureDeviceNotConnected = 12303, // DisconnectCaptureDevice on a channel without one
    kViECaptureDeviceStartFailed = 12304,
    kViECaptureDeviceInvalidId = 12305,
    kViERenderInvalidRenderId = 12400,
    kViERenderUnknownWindow = 12401,
    kViERenderAlreadyExists = 12402,
    kViERtpRtcpInvalidArgument = 12500,
    kViERtpRtcpNoStatistics = 12501,
    kViEImageProcessInvalidCaptureId = 12600,
};

// Engine trace levels of SetTraceFilter.
enum TraceLevel {
    kTraceNone = 0x0000,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceAll = 0xffff,
};

enum ViEKeyFrameRequestMethod {
    kViEKeyFrameRequestNone = 0,
    kViEKeyFrameRequestPliRtcp = 1,
    kViEKeyFrameRequestFirRtp = 2, // FIR in RTP (RFC 2032) is not offered; sent as FIR in RTCP
    kViEKeyFrameRequestFirRtcp = 3,
};

struct CaptureCapability {
    unsigned int width = 0; // 0: the engine chooses
    unsigned int height = 0;
    unsigned int maxFPS = 0;
};

class ViEDecoderObserver {
public:
    virtual void IncomingCodecChanged(int videoChannel, const VideoCodec& videoCodec) = 0;
    virtual void IncomingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) = 0;
    // The decoder needs a key frame (a lost packet, a damaged picture).
    virtual void RequestNewKeyFrame(int videoChannel) = 0;

protected:
    virtual ~ViEDecoderObserver() = default;
};

class ViEEncoderObserver {
public:
    virtual void OutgoingRate(int videoChannel, unsigned int framerate, unsigned int bitrate) = 0;

protected:
    virtual ~ViEEncoderObserver() = default;
};

class VideoEngine {
public:
    static VideoEngine* Create();
    // Deletes the engine and nulls the pointer; false when given none or while a sub-interface
    // is still referenced.
    static bool Delete(VideoEngine*& videoEngine);
    // The engine's trace goes to this file (replaced), filtered by SetTraceFilter; null or empty
    // stops it.
    static int SetTraceFile(const char* fileNameUTF8, bool addFileCounter = false);
    static int SetTraceFilter(unsigned int filter);

protected:
    VideoEngine() = default;
    virtual ~VideoEngine() = default;
};

class ViEBase {
public:
    static ViEBase* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    virtual int Init() = 0;
    // The voice engine the video channels may be paired with; null unbinds.
    virtual int SetVoiceEngine(VoiceEngine* voiceEngine) = 0;
    virtual int CreateChannel(int& videoChannel) = 0;
    virtual int DeleteChannel(int videoChannel) = 0;
    // Pairs a video channel with a channel of the bound voice engine (no synchronisation is done).
    virtual int ConnectAudioChannel(int videoChannel, int audioChannel) = 0;
    virtual int DisconnectAudioChannel(int videoChannel) = 0;
    virtual int StartSend(int videoChannel) = 0;
    virtual int StopSend(int videoChannel) = 0;
    virtual int StartReceive(int videoChannel) = 0;
    virtual int StopReceive(int videoChannel) = 0;
    virtual int GetVersion(char version[1024]) = 0;
    virtual int LastError() = 0;

protected:
    virtual ~ViEBase() = default;
};

class ViECodec {
public:
    static ViECodec* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    virtual int NumberOfCodecs() const = 0;
    virtual int GetCodec(unsigned char listNumber, VideoCodec& videoCodec) const = 0;
    virtual int SetSendCodec(int videoChannel, const VideoCodec& videoCodec) = 0;
    virtual int GetSendCodec(int videoChannel, VideoCodec& videoCodec) const = 0;
    virtual int SetReceiveCodec(int videoChannel, const VideoCodec& videoCodec) = 0;
    virtual int SendKeyFrame(int videoChannel) = 0;
    // Whether RequestNewKeyFrame reaches the decoder observer.
    virtual int SetKeyFrameRequestCallbackStatus(int videoChannel, bool enable) = 0;
    virtual int RegisterEncoderObserver(int videoChannel, ViEEncoderObserver& observer) = 0;
    virtual int DeregisterEncoderObserver(int videoChannel) = 0;
    virtual int RegisterDecoderObserver(int videoChannel, ViEDecoderObserver& observer) = 0;
    virtual int DeregisterDecoderObserver(int videoChannel) = 0;

protected:
    virtual ~ViECodec() = default;
};

class ViENetwork {
public:
    static ViENetwork* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    // Binds the RTP port and the RTCP port (rtpPort + 1 when 0) on ipAddress (any when null).
    virtual int SetLocalReceiver(int videoChannel, unsigned short rtpPort, unsigned short rtcpPort = 0,
                                 const char* ipAddress = nullptr) = 0;
    virtual int GetLocalReceiver(int videoChannel, unsigned short& rtpPort, unsigned short& rtcpPort,
                                 char* ipAddress) = 0;
    // RTP and RTCP go to the far end's ports, from the local receiver's (the only source ports
    // offered: 0 or the receiver's own). Packets are taken only from this address.
    virtual int SetSendDestination(int videoChannel, const char* ipAddress, unsigned short rtpPort,
                                   unsigned short rtcpPort = 0, unsigned short sourceRtpPort = 0,
                                   unsigned short sourceRtcpPort = 0) = 0;
    virtual int SetSendToS(int videoChannel, int DSCP, bool useSetSockOpt = false) = 0;

protected:
    virtual ~ViENetwork() = default;
};

class ViERTP_RTCP {
public:
    static ViERTP_RTCP* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    virtual int SetRTCPCName(int videoChannel, const char rtcpCName[256]) = 0;
    virtual int SetKeyFrameRequestMethod(int videoChannel, ViEKeyFrameRequestMethod method) = 0;
    // What our reports say of the far end's stream (received) and what its reports say of ours (sent).
    virtual int GetReceivedRTCPStatistics(int videoChannel, unsigned short& fractionLost,
                                          unsigned int& cumulativeLost, unsigned int& extendedMax,
                                          unsigned int& jitter, int& rttMs) const = 0;
    virtual int GetSentRTCPStatistics(int videoChannel, unsigned short& fractionLost, unsigned int& cumulativeLost,
                                      unsigned int& extendedMax, unsigned int& jitter, int& rttMs) const = 0;
    virtual int GetRTPStatistics(int videoChannel, unsigned int& bytesSent, unsigned int& packetsSent,
                                 unsigned int& bytesReceived, unsigned int& packetsReceived) const = 0;

protected:
    virtual ~ViERTP_RTCP() = default;
};

class ViECapture {
public:
    static ViECapture* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    // The cameras: "Test pattern" (unique id "testpattern") first, then the V4L2 devices.
    virtual int NumberOfCaptureDevices() = 0;
    virtual int GetCaptureDevice(unsigned int listNumber, char* deviceNameUTF8, unsigned int deviceNameLength,
                                 char* uniqueIdUTF8, unsigned int uniqueIdLength) = 0;
    virtual int AllocateCaptureDevice(const char* uniqueIdUTF8, unsigned int uniqueIdLength, int& captureId) = 0;
    virtual int ReleaseCaptureDevice(int captureId) = 0;
    virtual int ConnectCaptureDevice(int captureId, int videoChannel) = 0;
    virtual int DisconnectCaptureDevice(int videoChannel) = 0;
    virtual int StartCapture(int captureId, const CaptureCapability& capability = CaptureCapability()) = 0;
    virtual int StopCapture(int captureId) = 0;

protected:
    virtual ~ViECapture() = default;
};

// A window is a handle from the render-sink registry (VideoRender.h).
class ViERender {
public:
    static ViERender* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    virtual int AddRenderer(int renderId, void* window, unsigned int zOrder, float left, float top, float right,
                            float bottom) = 0;
    virtual int RemoveRenderer(int renderId) = 0;
    virtual int StartRender(int renderId) = 0;
    virtual int StopRender(int renderId) = 0;

protected:
    virtual ~ViERender() = default;
};

// Deflickering evens out the brightness of successive pictures (the mean luma is pulled toward its
// running average); denoising smooths small luma changes between successive pictures (a temporal
// filter that leaves moving edges alone). Both act on a capture device's pictures before they are
// rendered and encoded.
class ViEImageProcess {
public:
    static ViEImageProcess* GetInterface(VideoEngine* videoEngine);
    virtual int Release() = 0;

    virtual int EnableDeflickering(int captureId, bool enable) = 0;
    virtual int EnableDenoising(int captureId, bool enable) = 0;

protected:
    virtual ~ViEImageProcess() = default;
};

} // namespace webrtc
