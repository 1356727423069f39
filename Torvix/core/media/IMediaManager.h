#pragma once
// The media managers' interfaces as the sessions call them: the media manager that owns the
// streams of every call, its audio manager (tones, alerts, digits) and its video manager. The
// managers themselves live with the media library; the core holds only these shapes.

#include "core/StringW.h"
#include "core/media/MediaTypes.h"

namespace Utils {
class CMediaSession;
}

// In which situation the far end's formats are weighed against ours.
enum etRemoteCapabilityContext : int {
    eRCC_ACK_OR_EARLY_MEDIA = 0,
    eRCC_INCOMING_OFFER = 1,
    eRCC_MID_CALL = 2,
    eRCC_FINAL_ANSWER = 3,
};

namespace Media {

// Ring and alert sounds; 8 plays nothing. The short names are the sessions' ring patterns.
enum etAlert : int {
    eAlert0 = 0,
    eAlert1 = 1,
    eAlert3 = 3,
    eAlert5 = 5,
    eAlert8 = 8,
    eAlert12 = 12,
    eALERT_RING_INSIDE = 0,
    eALERT_RING_OUTSIDE = 1,
    eALERT_RING_TRANSFER = 2,
    eALERT_RING_PRIORITY = 3,
    eALERT_RING_COVERAGE = 4,
    eALERT_RING_INTERCOM = 5,
    eALERT_RING_ATTENDANT = 6,
    eALERT_RING_MANUAL = 7,
    eALERT_INCOMING_IM = 9,
    eALERT_CONTACT_ONLINE = 10,
    eALERT_CONTACT_OFFLINE = 11,
};

enum etTone : int {
    eToneReorder = 0,
    eToneIntercept = 1,
    eToneBusy = 2,
    eToneDial = 3,
    eTonePublicDial = 4,
    eToneRingback = 5,
    eToneCallCoverage = 10,
    eTONE_REORDER = 0,
    eTONE_INTERCEPT = 1,
    eTONE_BUSY = 2,
    eTONE_DIAL = 3,
    eTONE_PUBLIC_DIAL = 4,
    eTONE_RINGBACK = 5,
    eTONE_AUTO_ANSWER = 6,
    eTONE_BUTTON_CLICK = 7,
    eTONE_ERROR = 8,
    eTONE_IM = 9,
    eTONE_CALL_COVERAGE = 10,
    eTONE_PUSH_ALERT = 11,
};

enum etDTMF : int {
    eDTMF0 = 0, eDTMF1, eDTMF2, eDTMF3, eDTMF4, eDTMF5, eDTMF6, eDTMF7, eDTMF8, eDTMF9,
    eDTMFStar = 10,
    eDTMFPound = 11,
    eDTMF_STAR = 10,
    eDTMF_POUND = 11,
};

enum etMediaDeviceCategory : int {
    eMediaDeviceRender = 0,
    eMediaDeviceCapture = 1,
    eDEVICE_PLAYBACK = 0,
    eDEVICE_CAPTURE = 1,
    eDEVICE_RINGER = 2,
};

// Base of the audio and video managers.
class ICommonMediaManager {
public:
    virtual ~ICommonMediaManager();
    // An audio or video device can be used.
    virtual bool IsAvailable() = 0;

protected:
    ICommonMediaManager() = default;
};

class IAudioManager : public ICommonMediaManager {
public:
    ~IAudioManager() override;
    // Play ids are negative when nothing plays.
    virtual int PlayTone(etTone tone, bool repeat) = 0;
    virtual int PlayAlert(etAlert alert, bool noOtherCall) = 0;
    virtual int PlayDTMF(etDTMF digit, int durationMs) = 0;
    virtual bool StopPlay(unsigned int playId) = 0;
    // Sends the digit on the running call; false when it cannot.
    virtual bool SendDTMF(etDTMF digit) = 0;

protected:
    IAudioManager() = default;
};

class IVideoManager : public ICommonMediaManager {
public:
    ~IVideoManager() override;
    virtual bool IsEnabled() = 0;
    virtual int SendVideoKeyFrame(const Utils::CMediaSession& session) = 0;
    virtual int AcquireCaptureDevice() = 0;

protected:
    IVideoManager() = default;
};

// The media manager that owns the audio and video managers of the endpoint. Integer results are
// return codes (0 success) unless said otherwise.
class IMediaManager {
public:
    virtual ~IMediaManager();

    // Null when absent; the audio manager is present while the media manager runs.
    virtual IAudioManager* GetAudioManager() = 0;
    virtual IVideoManager* GetVideoManager() = 0;

    virtual int CreateSession(Utils::CMediaSession& session, bool flag, Utils::etMediaType media, bool flag2) = 0;
    virtual int StartSession(const Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual int UpdateMediaSession(const Utils::CMediaSession& previous, Utils::CMediaSession& current,
                                   Utils::etMediaType media) = 0;
    virtual int EndSession(Utils::CMediaSession& session, bool retain, Utils::etMediaType media) = 0;
    // Video only: stops the stream and keeps its resources.
    virtual bool Stop(Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual int MuteSession(const Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual int UnMuteSession(const Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual bool Mute(Utils::etMediaType media, bool flag) = 0;
    virtual bool Unmute(Utils::etMediaType media, bool flag) = 0;
    virtual bool IsAdaptorMuted(Utils::etMediaType media) = 0;
    virtual void RemoteMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual void RemoteUnMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual int GetMediaCapabilities(Utils::CMediaSession& session, bool followRemoteG729,
                                     Utils::etMediaType media) = 0;
    // The mask of the media (audio, video) left with a usable format.
    virtual Utils::etMediaType ProcessMediaCapabilities(Utils::CMediaSession& session, bool srtp,
                                                        etRemoteCapabilityContext context) = 0;
    virtual int ResetMediaState(Utils::CMediaSession& session, Utils::etMediaType media) = 0;
    virtual bool GetCurrentDevice(Utils::CStringW& name, etMediaDeviceCategory category,
                                  Utils::etMediaType media) = 0;
    // Play ids; negative when nothing plays.
    virtual int PlayAlert(etAlert alert, bool noOtherCall, Utils::etMediaType media) = 0;
    virtual int PlayTone(etTone tone, bool repeat, Utils::etMediaType media) = 0;
    virtual bool StopPlay(unsigned int playId, Utils::etMediaType media) = 0;
    virtual int SetLocalIPAddress(const Utils::CStringW& address, Utils::etMediaType media) = 0;

protected:
    IMediaManager() = default;
};

} // namespace Media
