/*
 * Fronts one audio and one video manager: callers pass a media type, and calls go to the managers
 * that type selects. m_Lock guards both pointers in most methods and is taken again by nested
 * calls on the same thread, so it must stay re-entrant. Initialize starts a listener whose
 * messages reach OnMessageReceived, which holds the lock while a handler uses the managers and
 * answers the client. A manager pointer becomes null once its medium is terminated, so code tests
 * it before use. Terminate has to join the listener before it takes the lock.
 */
#include "manager/media/MediaManager.h"

#include <algorithm>

#include "core/Logger.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "message/MediaConversion.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "message/catalogue/Signal.h"

namespace Media {

namespace {

constexpr int kMedia = 29; // MEDIA

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Audio requests and events that the audio manager answers itself.
constexpr int32_t kAudioMessageTypes[] = {402, 404, 406, 408, 410, 412, 414, 416, 418, 420, 436, 439,
                                          441, 444, 446, 448, 451, 453, 455, 457, 462, 464};

// The feedback tones a play-tone request names, with whether it takes the request's repeat count.
constexpr struct {
    const wchar_t* name;
    etTone tone;
    bool repeated;
} kFeedbackTones[] = {
    {L"buttonClickEffect", eTONE_BUTTON_CLICK, false},
    {L"errorBeep", eTONE_ERROR, false},
    {L"IMTone", eTONE_IM, false},
    {L"PushAlert", eTONE_PUSH_ALERT, true},
};

// The advanced alerts a play-alert request names: continuous from the request or off, and the
// alert index from the request's value or 9.
constexpr struct {
    const wchar_t* name;
    bool continuousFromRequest;
    bool indexFromRequest;
} kAlerts[] = {
    {L"personalizedRinging", false, true},
    {L"ringerVolume", false, false},
    {L"PlayCallPickupAlerting", true, true},
};

// The name is wrapped in a temporary CStringW, so a match is whatever that class's own operator==
// decides.
bool Is(const Utils::CStringW& text, const wchar_t* name) { return text == Utils::CStringW(name); }

} // namespace

// Both managers are built and initialised here, but the listener is not started, so no message can
// reach a half-built object. The results of the two Initialize calls are not kept;
// CMediaManager::Initialize checks IsEnabled later and tries a disabled manager again.
CMediaManager::CMediaManager(IBaseAudioAdaptor* audioAdaptor, IBaseVideoAdaptor* videoAdaptor)
{
    m_pAudioManager = new CAudioManager(audioAdaptor);
    m_pAudioManager->Initialize();
    m_pVideoManager = new CVideoManager();
    m_pVideoManager->Initialize(videoAdaptor);
}

// Terminate must have run; the managers are deleted there. Deleting what is left is harmless.
CMediaManager::~CMediaManager()
{
    // Ended first, so that no handler is still using a manager while it is deleted below.
    m_Listener.End();
    delete m_pVideoManager;
    delete m_pAudioManager;
}

// Returns 0 on success, otherwise the code of the first medium that failed; a failed audio start
// means video is not tried and the listener is not started. Calling it again is harmless: enabled
// managers are left as they are and a running listener is kept.
int CMediaManager::Initialize()
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = InitializeMedia(Utils::MEDIA_TYPE_AUDIO);
    if (result != 0)
        return result;
    result = InitializeMedia(Utils::MEDIA_TYPE_VIDEO);
    if (result != 0)
        return result;
    // A queue id above 0 means the listener already runs. Name, observer and categories are set
    // before Run, so that the first message already finds its observer.
    if (m_Listener.GetQueueId() <= 0) {
        m_Listener.SetName(L"tMediaManager");
        m_Listener.SetObserver(this);
        Utils::CArray<int> categories;
        for (int category : {Msg::ctAUDIO, Msg::ctMEDIA, Msg::ctVIDEODISP, Msg::ctAPP, Msg::ctCONFIG})
            categories.Add(category);
        m_Listener.SetMessageCategories(categories);
        m_Listener.Run();
    }
    const int queueId = m_Listener.GetQueueId();
    // Done on every call, not just the first, so the audio manager has the current queue id. The 1
    // matches the OnTimer<1> row in OnMessageReceived, which hands those timer messages back to
    // the audio manager.
    if (m_pAudioManager != nullptr) {
        m_pAudioManager->SetQueueId(queueId);
        m_pAudioManager->SetTimerInfo(queueId, 1);
    }
    return 0;
}

// Brings up one medium and returns 0 if it is enabled already. The types are compared for
// equality, so the combined audio and video type falls through to 1; Initialize therefore calls
// this once for each medium.
int CMediaManager::InitializeMedia(Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO) {
        // A terminated audio manager is not rebuilt: its adaptor is gone.
        if (m_pAudioManager == nullptr)
            return 1;
        return m_pAudioManager->IsEnabled() ? 0 : m_pAudioManager->Initialize();
    }
    if (type == Utils::MEDIA_TYPE_VIDEO) {
        if (m_pVideoManager != nullptr && m_pVideoManager->IsEnabled())
            return 0;
        // Unlike audio, a terminated video manager can come back: it is rebuilt here and then
        // initialised below. Both a new manager and one that is merely disabled get no adaptor on
        // this path; the constructor is where one is passed.
        if (m_pVideoManager == nullptr)
            m_pVideoManager = new CVideoManager();
        return m_pVideoManager->Initialize(nullptr);
    }
    return 1;
}

// Takes a single medium, like InitializeMedia; any other type, the combined one included, ends
// nothing and returns 0.
int CMediaManager::TerminateMedia(Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO)
        return TerminateAudioManager();
    if (type == Utils::MEDIA_TYPE_VIDEO)
        return TerminateVideoManager();
    return 0;
}

int CMediaManager::Terminate()
{
    // The listener is ended outside the lock: its thread may be waiting for the lock in a
    // dispatch, and it is joined here.
    m_Listener.End();
    Utils::CSyncAutoLock guard(m_Lock);
    // Video goes first, then audio. The return codes are dropped, so a failure in one does not
    // keep the other from being ended.
    TerminateMedia(Utils::MEDIA_TYPE_VIDEO);
    TerminateMedia(Utils::MEDIA_TYPE_AUDIO);
    return 0;
}

// The pointer is cleared together with the delete, because the rest of the class reads null as
// "this medium has ended". A second call finds null and returns 0.
int CMediaManager::TerminateAudioManager()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAudioManager == nullptr)
        return 0;
    const int result = m_pAudioManager->Terminate();
    delete m_pAudioManager;
    m_pAudioManager = nullptr;
    return result;
}

// Works like TerminateAudioManager, except that InitializeMedia can build a new video manager
// afterwards.
int CMediaManager::TerminateVideoManager()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pVideoManager == nullptr)
        return 0;
    const int result = m_pVideoManager->Terminate();
    delete m_pVideoManager;
    m_pVideoManager = nullptr;
    return result;
}

int CMediaManager::SetLocalIPAddress(const Utils::CStringW& address, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    // The manager call stands left of the || on purpose: with result first, a success from one
    // manager would short-circuit and the next would never get the address. The setters below keep
    // the same order for the same reason.
    Route(type, [&](auto& manager) { result = manager.SetLocalIPAddress(address) || result; });
    // A return code: 0 when a manager took the address.
    return result ? 0 : 1;
}

// True when at least one selected manager accepted the range, so true for both media does not
// prove that both took it. SetRTCP, SetOverridingRTPPort and SetQoS report in the same way.
bool CMediaManager::SetMediaPortRange(Utils::CPortRange range, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    Route(type, [&](auto& manager) { result = manager.SetMediaPortRange(range) || result; });
    return result;
}

bool CMediaManager::SetRTCP(bool enabled, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    Route(type, [&](auto& manager) { result = manager.SetRTCP(enabled) || result; });
    return result;
}

bool CMediaManager::SetOverridingRTPPort(int port, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    Route(type, [&](auto& manager) { result = manager.SetOverridingRTPPort(port) || result; });
    return result;
}

bool CMediaManager::SetQoS(int vlanId, int priority, int dscp, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    Route(type, [&](auto& manager) { result = manager.SetQoS(vlanId, priority, dscp) || result; });
    return result;
}

// Reserves media for a session, audio before video. Audio decides the outcome when both are asked
// for: its failure ends the call, while a video failure is turned into an audio-only session that
// still returns 0. For video alone the video result is returned, and 1 means no manager was
// selected.
int CMediaManager::CreateSession(Utils::CMediaSession& session, bool flag, Utils::etMediaType type, bool keepId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const int before = session.GetMediaResourceId();
    // An id of -1 means the session has none yet, so it gets a new one even with keepId. The
    // counter is not wound back on failure: a session with -1 that is given 5 and then fails in
    // audio returns to -1, and its next attempt gets 6.
    if (before == -1 || !keepId)
        session.SetMediaResourceId(m_nNextSessionId++);
    int result = 1;
    if (Audio(type)) {
        result = m_pAudioManager->CreateSession(session, flag);
        if (result != 0) {
            // Nothing was reserved: the session keeps the id it came with, so that a later
            // reservation is tried again instead of taking this one as made.
            session.SetMediaResourceId(before);
            return result;
        }
    }
    if (Video(type)) {
        const int video = m_pVideoManager->CreateSession(session, flag);
        // Reached with audio already reserved, since an audio failure returned above; result is
        // therefore 0 in this branch.
        if (video != 0 && Audio(type)) {
            // No video ports, or no video in the call: it goes on with audio, any video refused.
            Log().Debug(kMedia, L"CMediaManager::CreateSession(): video not available (%d), audio only\n", video);
            if (Utils::CVideoConnection* connection = session.GetVideoConnection()) {
                connection->DisableConnection();
                // The address is changed in a local variable, so port 0 reaches the connection
                // only through SetLocalAddress.
                Utils::CTransportAddress local = connection->GetLocalAddress();
                local.SetPort(0);
                connection->SetLocalAddress(local);
            }
            return result;
        }
        result = video;
    }
    return result;
}

// Starts audio, then video; if audio fails, video is left alone and the audio code is returned.
// With no manager selected the result is 1.
int CMediaManager::StartSession(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    if (Audio(type)) {
        result = m_pAudioManager->StartSession(session);
        // Sent before the result is looked at, so subscribers hear about the session's audio even
        // when the start failed.
        SendSignalCapabilitiesEvent(session, Utils::MEDIA_TYPE_AUDIO);
        if (result != 0)
            return result;
    }
    if (Video(type)) {
        result = m_pVideoManager->StartSession(session);
        SendSignalCapabilitiesEvent(session, Utils::MEDIA_TYPE_VIDEO);
    }
    return result;
}

// The media type is ignored: both managers that still exist are asked to stop. An audio failure
// returns at once, before video is tried.
int CMediaManager::StopSession(Utils::CMediaSession& session, Utils::etMediaType, Utils::etStopDirection direction)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    if (m_pAudioManager != nullptr) {
        result = m_pAudioManager->StopSession(session, direction);
        if (result != 0)
            return result;
    }
    if (m_pVideoManager != nullptr)
        result = m_pVideoManager->StopSession(session, direction);
    return result;
}

// With keep set, the session holds on to its resource id, so that a later CreateSession with
// keepId can reuse it. If more than one manager is visited, the code of the last one is returned.
int CMediaManager::EndSession(Utils::CMediaSession& session, bool keep, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    Route(type, [&](auto& manager) { result = manager.EndSession(session, keep); });
    // Reset only after the managers have run, as they are handed the session with its id still in
    // place. From then on -1 makes CreateSession give out a new id. Ending video alone leaves the
    // id, because audio may still be using it.
    if (!keep && (type & Utils::MEDIA_TYPE_AUDIO) != 0)
        session.SetMediaResourceId(-1);
    return result;
}

// Moves the selected managers from the current session description to the next one, and then tells
// subscribers about the next one whatever the result. The changed flag each manager fills in is
// not passed on to the caller.
int CMediaManager::UpdateMediaSession(const Utils::CMediaSession& current, Utils::CMediaSession& next,
                                      Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().Debug(kMedia, L"CMediaManager::UpdateMediaSession()");
    int result = 0;
    Route(type, [&](auto& manager) {
        bool changed = false;
        result = manager.UpdateMediaSession(current, next, changed);
    });
    SendSignalCapabilitiesEvent(next, type);
    return result;
}

// Appends one heap object for each medium that has figures. Objects added to the array are not
// deleted here, so they pass to whoever holds the array. Missing audio figures make the result 1;
// missing video figures leave it as it was, since a call without video is normal.
int CMediaManager::GetCurrentSessionMetrics(Utils::CArray<CSessionMediaMetrics*>& metrics, int type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 0;
    if (Audio(static_cast<Utils::etMediaType>(type))) {
        auto* audio = new CAudioMediaMetrics();
        if (m_pAudioManager->GetCurrentSessionAudioMetrics(*audio)) {
            metrics.Add(audio);
        } else {
            // An object that was not filled never enters the array, so it has to be freed here.
            delete audio;
            result = 1;
        }
    }
    if (Video(static_cast<Utils::etMediaType>(type))) {
        auto* video = new CVideoMediaMetrics();
        if (m_pVideoManager->GetCurrentSessionVideoMetrics(*video))
            metrics.Add(video);
        else
            delete video;
    }
    return result;
}

// Audio is muted first, and a failure there returns before video is touched. A result of 1 can
// also mean that no manager was selected, in which case nothing is logged.
int CMediaManager::MuteSession(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    if (Audio(type)) {
        result = m_pAudioManager->MuteSession(session);
        if (result != 0) {
            Log().Error(kMedia, L"CMediaManager::MuteSession() Audio Session Mute Failed (SessionId=%d).\n",
                        session.GetMediaResourceId());
            return result;
        }
    }
    if (Video(type)) {
        result = m_pVideoManager->MuteSession(session);
        if (result != 0)
            Log().Error(kMedia, L"CMediaManager::MuteSession() Video Session Mute Failed (SessionId=%d).\n",
                        session.GetMediaResourceId());
    }
    return result;
}

// Mirrors MuteSession, with the same order and the same early return on an audio failure.
int CMediaManager::UnMuteSession(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    int result = 1;
    if (Audio(type)) {
        result = m_pAudioManager->UnMuteSession(session);
        if (result != 0) {
            Log().Error(kMedia, L"CMediaManager::UnMuteSession() Audio Session UnMute Failed (SessionId=%d).\n",
                        session.GetMediaResourceId());
            return result;
        }
    }
    if (Video(type)) {
        result = m_pVideoManager->UnMuteSession(session);
        if (result != 0)
            Log().Error(kMedia, L"CMediaManager::UnMuteSession() Video Session UnMute Failed (SessionId=%d).\n",
                        session.GetMediaResourceId());
    }
    return result;
}

// For both media the session counts as muted only if each of them is: audio muted with video still
// running gives false. A medium whose manager is gone counts as not muted.
bool CMediaManager::IsMuted(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const bool audio = Audio(type) && m_pAudioManager->IsMuted(session);
    const bool video = Video(type) && m_pVideoManager->IsMuted(session);
    switch (type) {
    case Utils::MEDIA_TYPE_AUDIO_VIDEO: return audio && video;
    case Utils::MEDIA_TYPE_VIDEO: return video;
    case Utils::MEDIA_TYPE_AUDIO: return audio;
    default: return false;
    }
}

// Passed on for video alone. A type that selects audio returns first, so the combined type tells
// the video manager nothing; RemoteUnMuteIndication follows the same rule.
void CMediaManager::RemoteMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (Audio(type))
        return;
    if (Video(type))
        m_pVideoManager->RemoteMuteIndication(session);
}

void CMediaManager::RemoteUnMuteIndication(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (Audio(type))
        return;
    if (Video(type))
        m_pVideoManager->RemoteUnMuteIndication(session);
}

// Returns the play id to hand to StopPlay, or a negative value if nothing started. The combined
// type is refused with -1, because one return value cannot carry an id for each medium. The
// PlayTone overloads work the same way.
int CMediaManager::PlayAlert(etAlert alert, bool continuous, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO_VIDEO)
        return -1;
    int id = -1;
    if (Audio(type))
        id = m_pAudioManager->PlayAlert(alert, continuous);
    if (Video(type))
        id = 0; // video plays no sounds
    return id;
}

int CMediaManager::PlayTone(etTone tone, bool continuous, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO_VIDEO)
        return -1;
    int id = -1;
    if (Audio(type))
        id = m_pAudioManager->PlayTone(tone, continuous);
    if (Video(type))
        id = 0;
    return id;
}

int CMediaManager::PlayTone(const Utils::CStringW& name, bool continuous, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO_VIDEO)
        return -1;
    int id = -1;
    if (Audio(type))
        id = m_pAudioManager->PlayTone(name, continuous);
    if (Video(type))
        id = 0;
    return id;
}

// Counterpart of the play methods: the combined type is refused, and video reports success because
// the id 0 it was given stands for no sound.
bool CMediaManager::StopPlay(unsigned int playId, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (type == Utils::MEDIA_TYPE_AUDIO_VIDEO)
        return false;
    bool result = false;
    if (Audio(type))
        result = m_pAudioManager->StopPlay(playId);
    if (Video(type))
        result = true;
    return result;
}

// Returns 0 unless a medium that matters fails. Audio failures are always returned; a video
// failure is returned only when video alone was asked for.
int CMediaManager::GetMediaCapabilities(Utils::CMediaSession& session, bool flag, Utils::etMediaType type)
{
    if (Audio(type)) {
        const int result = m_pAudioManager->GetMediaCapabilities(session, flag);
        if (result != 0)
            return result;
    }
    if (Video(type)) {
        const int result = m_pVideoManager->GetMediaCapabilities(session, true);
        // With both media requested, missing video must not spoil the audio result, so the failure
        // is dropped and 0 is returned.
        if (result != 0 && type == Utils::MEDIA_TYPE_VIDEO)
            return result;
    }
    return 0;
}

// Offers the remote side's capabilities to both managers and returns the accepted media as a
// combination of bits. If audio returns 0 and video does not, the result is MEDIA_TYPE_AUDIO; if
// neither accepts, it is 0, so callers must be ready for a value that names no medium.
Utils::etMediaType CMediaManager::ProcessMediaCapabilities(Utils::CMediaSession& session, bool srtp,
                                                           etRemoteCapabilityContext context)
{
    // A manager that has ended accepts nothing.
    int accepted = 0;
    if (m_pAudioManager != nullptr && m_pAudioManager->ProcessMediaCapabilities(session, srtp, context) == 0)
        accepted |= Utils::MEDIA_TYPE_AUDIO;
    if (m_pVideoManager != nullptr && m_pVideoManager->ProcessMediaCapabilities(session, srtp, context) == 0)
        accepted |= Utils::MEDIA_TYPE_VIDEO;
    return static_cast<Utils::etMediaType>(accepted);
}

// Treats failures like GetMediaCapabilities: audio errors are returned, video errors only when
// video is the sole type.
int CMediaManager::ResetMediaState(Utils::CMediaSession& session, Utils::etMediaType type)
{
    if (Audio(type)) {
        const int result = m_pAudioManager->ResetMediaState(session);
        if (result != 0)
            return result;
    }
    if (Video(type)) {
        const int result = m_pVideoManager->ResetMediaState(session);
        if (result != 0 && type == Utils::MEDIA_TYPE_VIDEO)
            return result;
    }
    return 0;
}

// Any earlier entry of the client is removed first, so each client has one entry and its latest
// wishes replace the old ones. Remove and add happen under one hold of the list's lock, which
// Remove takes a second time.
void CMediaManager::AddSignalCapabilitiesSubClient(int clientId, bool audio, bool video)
{
    Utils::CSyncAutoLock guard(m_Subscribers.Lock());
    RemoveSignalCapabilitiesSubClient(clientId);
    CSignalingCapsSubscription subscription;
    subscription.m_nClientId = clientId;
    subscription.m_bAudio = audio;
    subscription.m_bVideo = video;
    m_Subscribers.Add(subscription);
}

void CMediaManager::RemoveSignalCapabilitiesSubClient(int clientId)
{
    Utils::CSyncAutoLock guard(m_Subscribers.Lock());
    // Runs from the end because RemoveAt shifts later entries down. With clients 4, 7, 7 and 7 to
    // remove, index 2 goes, then index 1, then 4 is kept. Counting i down to 1 and using i - 1
    // also keeps the unsigned index from wrapping on an empty list.
    for (unsigned int i = m_Subscribers.GetSize(); i > 0; --i)
        if (m_Subscribers[i - 1].m_nClientId == clientId)
            m_Subscribers.RemoveAt(i - 1);
}

// Applies to video; without a selected video manager it returns 1 and leaves renegotiate
// untouched.
int CMediaManager::RestrictMediaCapabilities(Utils::CMediaSession& session, int value, bool& renegotiate,
                                             Utils::etMediaType type)
{
    if (Video(type))
        return m_pVideoManager->RestrictMediaCapabilities(session, value, renegotiate);
    return 1;
}

// The video manager is asked only when the type is exactly video. The combined type gets the audio
// devices, so the two lists are never mixed; GetCurrentDevice and SelectDevice choose in the same
// way.
bool CMediaManager::GetDevices(Utils::CArray<Utils::CStringW>& devices, etMediaDeviceCategory category,
                               Utils::etMediaType type)
{
    if (type == Utils::MEDIA_TYPE_VIDEO && m_pVideoManager != nullptr)
        return m_pVideoManager->GetDevices(devices, category);
    if (Audio(type))
        return m_pAudioManager->GetDevices(devices, category);
    return false;
}

bool CMediaManager::GetCurrentDevice(Utils::CStringW& name, etMediaDeviceCategory category, Utils::etMediaType type)
{
    if (type == Utils::MEDIA_TYPE_VIDEO && m_pVideoManager != nullptr)
        return m_pVideoManager->GetCurrentDevice(name, category);
    if (Audio(type))
        return m_pAudioManager->GetCurrentDevice(name, category);
    return false;
}

bool CMediaManager::SelectDevice(Utils::CStringW name, Utils::CStringW uid, etMediaDeviceCategory category,
                                 Utils::etMediaType type)
{
    if (type == Utils::MEDIA_TYPE_VIDEO && m_pVideoManager != nullptr)
        return m_pVideoManager->SelectDevice(name, uid, category);
    if (Audio(type))
        return m_pAudioManager->SelectDevice(name, uid, category);
    return false;
}

// Mutes the adaptors as a whole, whereas MuteSession works on one session. When both media are
// selected the video result is the one returned; Unmute does likewise.
bool CMediaManager::Mute(Utils::etMediaType type, bool flag)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    if (Audio(type))
        result = m_pAudioManager->Mute(flag);
    if (Video(type))
        result = m_pVideoManager->Mute(true);
    return result;
}

bool CMediaManager::Unmute(Utils::etMediaType type, bool flag)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    if (Audio(type))
        result = m_pAudioManager->Unmute(flag);
    if (Video(type))
        result = m_pVideoManager->Unmute(true);
    return result;
}

// Each visited manager overwrites the answer, so for several media it is that of the last one
// visited.
bool CMediaManager::IsAdaptorMuted(Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool result = false;
    Route(type, [&](auto& manager) { result = manager.IsAdaptorMuted(); });
    return result;
}

// Ends the video part of a session with keep set and turns the manager's 0 into true. Any type
// that includes audio is refused before anything is touched.
bool CMediaManager::Stop(Utils::CMediaSession& session, Utils::etMediaType type)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if ((type & Utils::MEDIA_TYPE_AUDIO) != 0)
        return false;
    if (Video(type))
        return m_pVideoManager->EndSession(session, true) == 0;
    return false;
}

// Builds one event holding the media that the type covers and at least one subscriber wants, then
// puts it once for each interested client. With client 3 on audio and client 8 on video, and a
// type of both, the event holds two entries in each list and goes to 3 and then to 8.
void CMediaManager::SendSignalCapabilitiesEvent(const Utils::CMediaSession& session, Utils::etMediaType type)
{
    // The loops below run on this local list, so a client that subscribes or leaves meanwhile does
    // not shift their indexes.
    Utils::CArray<CSignalingCapsSubscription> subscribers(m_Subscribers);
    if (subscribers.GetSize() == 0)
        return;
    bool anyAudio = false, anyVideo = false;
    for (unsigned int i = 0; i < subscribers.GetSize(); ++i) {
        anyAudio = anyAudio || subscribers[i].m_bAudio;
        anyVideo = anyVideo || subscribers[i].m_bVideo;
    }
    Msg::CSignalCapabilitiesEvent event;
    const struct {
        bool wanted;
        Utils::CBaseMediaConnection* connection;
        Msg::etMEDIA_TYPE kind;
    } parts[] = {
        {anyAudio && (type & Utils::MEDIA_TYPE_AUDIO) != 0, session.GetAudioConnection(), static_cast<Msg::etMEDIA_TYPE>(0)},
        {anyVideo && (type & Utils::MEDIA_TYPE_VIDEO) != 0, session.GetVideoConnection(), static_cast<Msg::etMEDIA_TYPE>(1)},
    };
    for (const auto& part : parts) {
        if (!part.wanted || part.connection == nullptr)
            continue;
        Msg::CMediaInformation tx, rx, farEnd;
        CMessageConverter::ConvertToMediaInformation(tx, part.connection, part.kind, eMEDIA_CAP_TX);
        CMessageConverter::ConvertToMediaInformation(rx, part.connection, part.kind, eMEDIA_CAP_RX);
        CMessageConverter::ConvertToMediaInformation(farEnd, part.connection, part.kind, eMEDIA_CAP_FAR_END);
        // The three lists grow together, so the same index in tx, rx and farEnd belongs to the
        // same medium. Keep the adds side by side, or readers can no longer pair them.
        event.tx.Add(tx);
        event.rx.Add(rx);
        event.farEnd.Add(farEnd);
    }
    for (unsigned int i = 0; i < subscribers.GetSize(); ++i) {
        const CSignalingCapsSubscription& s = subscribers[i];
        if ((s.m_bAudio && (type & Utils::MEDIA_TYPE_AUDIO) != 0) || (s.m_bVideo && (type & Utils::MEDIA_TYPE_VIDEO) != 0)) {
            // The same event object serves each client, so the client id has to be set again
            // before each put.
            static_cast<Msg::CBaseMessage&>(event).clientId = s.m_nClientId;
            CCoreMsgManager::Instance()->PutMessage(&event, 0);
        }
    }
}

// The response is prepared from its request before it is put, so handlers fill in only their own
// fields. The capability handlers answer through m_Listener.SendResponse instead.
void CMediaManager::GenerateResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response)
{
    Utils::CSyncAutoLock guard(m_Lock);
    response->PrepareResponse(request);
    CCoreMsgManager::Instance()->PutResponse(response);
}

// ---- Message dispatch ----

void CMediaManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    using Rows = Bus::CDispatch<
        CMediaManager, Bus::OnTimer<1, &CMediaManager::OnTimer>, Bus::OnTimer<36, &CMediaManager::OnTimer>,
        Bus::On<Msg::CStartupStatusEvent, &CMediaManager::OnStartupStatusEvent>,
        Bus::On<Msg::CConfigurationUpdatedEvent, &CMediaManager::OnConfigurationUpdatedEvent>,
        Bus::On<Msg::CClientDisconnectedEvent, &CMediaManager::OnClientDisconnectedEvent>,
        Bus::On<Msg::CRegisterMediaCapabilitiesRequest, &CMediaManager::OnRegisterMediaCapabilitiesRequest>,
        Bus::On<Msg::CSetMediaCapabilitiesRequest, &CMediaManager::OnSetMediaCapabilitiesRequest>,
        Bus::On<Msg::CGetMediaCapabilitiesRequest, &CMediaManager::OnGetMediaCapabilitiesRequest>,
        Bus::On<Msg::CMuteMediaRequest, &CMediaManager::OnMuteRequest>,
        Bus::On<Msg::CUnMuteMediaRequest, &CMediaManager::OnUnmuteRequest>,
        Bus::On<Msg::CGetMuteStateRequest, &CMediaManager::OnGetMuteStateRequest>,
        Bus::On<Msg::CPlayToneRequest, &CMediaManager::OnPlayToneRequest>,
        Bus::On<Msg::CPlayAlertRequest, &CMediaManager::OnPlayAlertRequest>,
        Bus::On<Msg::CUSBDeviceChangeEvent, &CMediaManager::OnUSBDeviceChangeEvent>,
        Bus::OnAnyMessage<&CMediaManager::OnOtherMessage>>;
    // Held for the whole delivery, which is why the handlers below read the manager pointers and
    // m_unCurrentAlertId without locking. It also means that a slow handler holds up callers of
    // the locked methods.
    Utils::CSyncAutoLock guard(m_Lock);
    Rows::Deliver(*this, message, kMedia);
}

void CMediaManager::OnTimer(Msg::CBaseMessage* message)
{
    if (m_pAudioManager != nullptr)
        m_pAudioManager->OnMessageReceived(message);
}

// Sorts messages by category before type. A video display message goes to the video manager and
// returns, so it never reaches the audio list even if its type number appears there. Other
// messages are passed to audio if their type is listed, and dropped if not.
void CMediaManager::OnOtherMessage(Msg::CBaseMessage* message)
{
    // Timer messages are passed on by OnTimer, so they are dropped here.
    if (message->messageCategory == Msg::ctTIMER)
        return;
    if (message->messageCategory == Msg::ctVIDEODISP) {
        if (m_pVideoManager != nullptr)
            m_pVideoManager->OnMessageReceived(message);
        return;
    }
    const int32_t type = message->messageType;
    if (m_pAudioManager != nullptr &&
        std::find(std::begin(kAudioMessageTypes), std::end(kAudioMessageTypes), type) != std::end(kAudioMessageTypes))
        m_pAudioManager->OnMessageReceived(message);
}

void CMediaManager::OnStartupStatusEvent(Msg::CStartupStatusEvent* event)
{
    Log().DebugH(kMedia, L"CMediaManager::OnStartupStatusEvent(),  status = %ls",
                 static_cast<const wchar_t*>(event->status));
    // Other startup states are logged and go no further; the managers are told once the status
    // reads "started".
    if (!Is(event->status, L"started"))
        return;
    if (m_pAudioManager != nullptr)
        m_pAudioManager->OnMessageReceived(event);
    if (m_pVideoManager != nullptr)
        m_pVideoManager->OnMessageReceived(event);
}

void CMediaManager::OnConfigurationUpdatedEvent(Msg::CConfigurationUpdatedEvent* event)
{
    if (m_pAudioManager != nullptr)
        m_pAudioManager->OnMessageReceived(event);
    if (m_pVideoManager != nullptr)
        m_pVideoManager->OnMessageReceived(event);
}

// Clears what the client left behind in either manager. The video adaptor was created under the
// same client id in OnRegisterMediaCapabilitiesRequest.
void CMediaManager::OnClientDisconnectedEvent(Msg::CClientDisconnectedEvent* event)
{
    if (m_pAudioManager != nullptr)
        m_pAudioManager->RemoveRemoteAdaptor(event->disconnectedClientId);
    if (m_pVideoManager != nullptr)
        m_pVideoManager->RemoveRemoteAdaptor(event->disconnectedClientId);
}

void CMediaManager::OnUSBDeviceChangeEvent(Msg::CUSBDeviceChangeEvent* event)
{
    bool audio = false, video = false;
    // The kinds are gathered into two flags first, so a manager is told once however often its
    // kind is listed. A list of 1, 0, 1 gives one call to audio (0) and one to video (1).
    for (unsigned int i = 0; i < event->mediaTypesChanged.GetSize(); ++i) {
        audio = audio || static_cast<int>(event->mediaTypesChanged[i]) == 0;
        video = video || static_cast<int>(event->mediaTypesChanged[i]) == 1;
    }
    if (audio && m_pAudioManager != nullptr)
        m_pAudioManager->OnDeviceChange(static_cast<int>(event->typeOfChange));
    if (video && m_pVideoManager != nullptr)
        m_pVideoManager->OnDeviceChange(static_cast<int>(event->typeOfChange));
}

// A medium is muted only if its field is present and true; present but false changes nothing and
// does not unmute. Reason 0 means success and 1 failure. A medium that was not asked for, or whose
// manager has ended, gets no reason, yet a response is still sent.
void CMediaManager::OnMuteRequest(Msg::CMuteMediaRequest* request)
{
    Msg::CMuteMediaResponse response;
    if (request->hasAudio && request->audio && m_pAudioManager != nullptr) {
        response.reasonAudio = m_pAudioManager->Mute(true) ? 0 : 1;
        response.hasReasonAudio = true;
    }
    if (request->hasVideo && request->video && m_pVideoManager != nullptr) {
        response.reasonVideo = m_pVideoManager->Mute(true) ? 0 : 1;
        response.hasReasonVideo = true;
    }
    GenerateResponse(request, &response);
}

// Reads its fields as OnMuteRequest does: true asks for the medium to be unmuted, and false leaves
// it alone.
void CMediaManager::OnUnmuteRequest(Msg::CUnMuteMediaRequest* request)
{
    Msg::CUnMuteMediaResponse response;
    if (request->hasAudio && request->audio && m_pAudioManager != nullptr) {
        response.reasonAudio = m_pAudioManager->Unmute(true) ? 0 : 1;
        response.hasReasonAudio = true;
    }
    if (request->hasVideo && request->video && m_pVideoManager != nullptr) {
        response.reasonVideo = m_pVideoManager->Unmute(true) ? 0 : 1;
        response.hasReasonVideo = true;
    }
    GenerateResponse(request, &response);
}

// The has flags tell a medium that is not muted from one whose manager has ended; in the second
// case no state is filled in.
void CMediaManager::OnGetMuteStateRequest(Msg::CGetMuteStateRequest* request)
{
    Msg::CGetMuteStateResponse response;
    if (m_pAudioManager != nullptr) {
        response.audioMuted = m_pAudioManager->IsAdaptorMuted();
        response.hasAudioMuted = true;
    }
    if (m_pVideoManager != nullptr) {
        response.videoMuted = m_pVideoManager->IsAdaptorMuted();
        response.hasVideoMuted = true;
    }
    GenerateResponse(request, &response);
}

// Plays a tone looked up by name in kFeedbackTones. An unknown name leaves the id at -1, which is
// answered with reason 1 and no tone id. If audio is not requested or its manager has ended, the
// response carries neither.
void CMediaManager::OnPlayToneRequest(Msg::CPlayToneRequest* request)
{
    Msg::CPlayToneResponse response;
    if (request->audio && m_pAudioManager != nullptr) {
        int id = -1;
        // Only rows marked as repeated use the request's count: with repeat 3, PushAlert is played
        // with 3 and errorBeep with 1.
        for (const auto& row : kFeedbackTones)
            if (Is(request->tone, row.name))
                id = m_pAudioManager->PlayFeedbackTone(row.tone, row.repeated ? request->repeat : 1);
        response.reasonAudio = id < 0 ? 1 : 0;
        response.hasReasonAudio = true;
        if (id >= 0) {
            response.audioToneId = id;
            response.hasAudioToneId = true;
        }
    }
    GenerateResponse(request, &response);
}

// Works as a toggle on one remembered alert. m_unCurrentAlertId holds its id, and 0xFFFFFFFF means
// none is playing. A request arriving while an id is held stops that alert, whatever name it
// carries; otherwise the name is looked up in kAlerts and played.
void CMediaManager::OnPlayAlertRequest(Msg::CPlayAlertRequest* request)
{
    Msg::CPlayAlertResponse response;
    if (!request->audio || m_pAudioManager == nullptr) {
        GenerateResponse(request, &response);
        return;
    }
    // A second request while an alert plays stops it and starts nothing.
    if (m_unCurrentAlertId != 0xFFFFFFFFu || Is(request->alertId, L"StopCallPickupAlerting")) {
        // Also reached by a stop request with nothing playing, when the id passed is the "none"
        // marker and the answer carries it as -1. The response must read the id before it is reset
        // below.
        StopPlay(m_unCurrentAlertId, Utils::MEDIA_TYPE_AUDIO);
        response.reasonAudio = 1;
        response.hasReasonAudio = true;
        response.audioAlertId = static_cast<int32_t>(m_unCurrentAlertId);
        response.hasAudioAlertId = true;
        m_unCurrentAlertId = 0xFFFFFFFFu;
        GenerateResponse(request, &response);
        return;
    }
    for (const auto& row : kAlerts) {
        if (!Is(request->alertId, row.name))
            continue;
        // With alertValue 3, personalizedRinging plays index 3 and is not continuous, while
        // ringerVolume plays index 9. PlayCallPickupAlerting takes both the index and the
        // continuous flag from the request.
        const int id = m_pAudioManager->PlayAlertAdvanced(
            eALERT_RING_INSIDE, row.continuousFromRequest ? request->continuous : false,
            static_cast<etAlertIndex>(row.indexFromRequest ? request->alertValue : 9), static_cast<etAlertPage>(4));
        // A failed start that returns -1 becomes 0xFFFFFFFF in the unsigned field, which is the
        // "none" marker. The check after the loop then answers with reason 1, and the next request
        // may try to play again. An unknown name ends the same way, as the field is never written.
        m_unCurrentAlertId = static_cast<uint32_t>(id);
        if (row.continuousFromRequest) {
            response.audioAlertId = id;
            response.hasAudioAlertId = true;
        }
    }
    if (m_unCurrentAlertId != 0xFFFFFFFFu) {
        response.reasonAudio = 0;
        response.audioAlertId = static_cast<int32_t>(m_unCurrentAlertId);
        response.hasAudioAlertId = true;
    } else {
        response.reasonAudio = 1;
    }
    response.hasReasonAudio = true;
    GenerateResponse(request, &response);
}

// Registers a client's video formats; entries without one are skipped. The reply lists media type
// 1 only if a remote adaptor was created, so an empty list tells the client that nothing was
// registered.
void CMediaManager::OnRegisterMediaCapabilitiesRequest(Msg::CRegisterMediaCapabilitiesRequest* request)
{
    Msg::CRegisterMediaCapabilitiesResponse response;
    Utils::CArray<Msg::CMediaFormat> video;
    for (unsigned int i = 0; i < request->mediaFormats.GetSize(); ++i)
        if (request->mediaFormats[i].hasVideoFormat)
            video.Add(request->mediaFormats[i]);
    // The checks run left to right, so CreateRemoteAdaptor is not called without a manager or with
    // an empty list.
    if (m_pVideoManager != nullptr && video.GetSize() > 0 &&
        m_pVideoManager->CreateRemoteAdaptor(video, request->clientId, request->sourceQueueId))
        response.mediaType.Add(static_cast<Msg::etMEDIA_TYPE>(1));
    m_Listener.SendResponse(request, &response);
}

void CMediaManager::OnSetMediaCapabilitiesRequest(Msg::CSetMediaCapabilitiesRequest* request)
{
    Msg::CSetMediaCapabilitiesResponse response;
    Utils::CArray<Msg::CMediaFormat> video;
    for (unsigned int i = 0; i < request->mediaFormats.GetSize(); ++i)
        if (request->mediaFormats[i].hasVideoFormat)
            video.Add(request->mediaFormats[i]);
    // Unlike registration, an empty video list is passed on as well, so the manager sees an update
    // that leaves the client no formats. Status 1 reports a refused update; without a video
    // manager the response goes out with neither field set here.
    if (m_pVideoManager != nullptr) {
        if (m_pVideoManager->UpdateRemoteAdaptor(video, request->clientId))
            response.mediaType.Add(static_cast<Msg::etMEDIA_TYPE>(1));
        else
            response.statusCode = 1;
    }
    m_Listener.SendResponse(request, &response);
}

// Collects the supported formats of the requested media, in the order in which the request first
// names them. A medium that is disabled or has ended adds nothing, and the status is still 0, so
// clients must look at the list itself.
void CMediaManager::OnGetMediaCapabilitiesRequest(Msg::CGetMediaCapabilitiesRequest* request)
{
    Msg::CGetMediaCapabilitiesResponse response;
    bool audioDone = false, videoDone = false;
    Msg::CMediaConversion conversion;
    auto append = [&](const Utils::CMediaCapabilities& list) {
        for (unsigned int i = 0; i < list.GetSize(); ++i) {
            Msg::CMediaFormat format;
            conversion.ConvertToXML(list.GetFormat(static_cast<int>(i)), format);
            response.mediaFormats.Add(format);
        }
    };
    // The done flags keep a repeated kind from being listed twice: a request for 0, 1, 0 appends
    // audio, then video, and skips the last entry.
    for (unsigned int i = 0; i < request->mediaType.GetSize(); ++i) {
        const int kind = static_cast<int>(request->mediaType[i]);
        if (kind == 0 && !audioDone && m_pAudioManager != nullptr && m_pAudioManager->IsEnabled()) {
            append(m_pAudioManager->GetSupportedMediaCapabilities());
            audioDone = true;
        } else if (kind == 1 && !videoDone && m_pVideoManager != nullptr && m_pVideoManager->IsEnabled()) {
            append(m_pVideoManager->GetSupportedMediaCapabilities());
            videoDone = true;
        }
    }
    response.statusCode = 0;
    m_Listener.SendResponse(request, &response);
}

} // namespace Media
