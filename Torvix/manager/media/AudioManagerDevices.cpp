// The audio manager's device side (lists of the adaptor's devices, the selection, volumes, the
// device changes gathered by a one-second timer) and its audio requests.

#include <memory>

#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/media/AudioManager.h"
#include "bus/CoreMsgManager.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Settings.h"

namespace Media {

namespace {

constexpr int kMedia = 29; // MEDIA
constexpr int kAudio = 30; // AUDIO

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

const wchar_t* TypeText(etMediaDeviceCategory category)
{
    return category == eDEVICE_CAPTURE ? L"microphone" : category == eDEVICE_RINGER ? L"ringer" : L"playback";
}

// Any category other than the microphone and the ringer is playback.
etMediaDeviceCategory Normalised(etMediaDeviceCategory category)
{
    return category == eDEVICE_CAPTURE || category == eDEVICE_RINGER ? category : eDEVICE_PLAYBACK;
}

void Broadcast(Msg::CBaseMessage& message) { CCoreMsgManager::Instance()->PutMessage(&message, 0); }

} // namespace

// ---- Device changes ----

void CAudioManager::OnAudioDeviceChange(etAudioDeviceChange change)
{
    // On the adaptor's device thread. A pending reload carries whatever changed meanwhile.
    switch (change) {
    case etAudioDeviceChange::eDEVICES_CHANGED:
        Log().Debug(kMedia, L"audioDevicesChangedCallback() - AudioObjectID: %ld.\n", 0L);
        if (!IsUpdateAudioDevicesTimerRunning())
            PostUpdateAudioDevicesTimer();
        break;
    case etAudioDeviceChange::eDEFAULT_INPUT_CHANGED:
        Log().Debug(kMedia, L"defaultInputAudioDeviceChangedCallback() - AudioObjectID: %ld.\n", 0L);
        if (!IsUpdateAudioDevicesTimerRunning())
            DefaultInputAudioDeviceChanged();
        break;
    case etAudioDeviceChange::eDEFAULT_OUTPUT_CHANGED:
        Log().Debug(kMedia, L"defaultOutputAudioDeviceChangedCallback() - AudioObjectID: %ld.\n", 0L);
        if (!IsUpdateAudioDevicesTimerRunning())
            DefaultOutputAudioDeviceChanged();
        break;
    }
}

bool CAudioManager::IsUpdateAudioDevicesTimerRunning()
{
    std::lock_guard<std::mutex> guard(m_TimerMutex);
    return m_UpdateDevicesTimer.IsRunning();
}

void CAudioManager::PostUpdateAudioDevicesTimer()
{
    Log().Debug(kMedia, L"CAudioManager::PostUpdateAudioDevicesTimer(). Starting update audio devices timer.\n");
    std::lock_guard<std::mutex> guard(m_TimerMutex);
    if (m_UpdateDevicesTimer.IsRunning())
        return;
    // Without a queue the timer is refused: a change before the media manager runs is lost.
    m_UpdateDevicesTimer.SetInfo(kUpdateDevicesTimerId, m_nQueueId.load(), kUpdateDevicesPeriodMs,
                                 L"AUDIO DEVICES UPDATED TIMEOUT", -2);
    m_UpdateDevicesTimer.Post();
}

void CAudioManager::OnUpdateAudioDevicesTimeout()
{
    Log().Debug(kMedia, L"CAudioManager::OnUpdateAudioDevicesTimeout(). Cancelling the timer and Loading the audio devices.\n");
    {
        std::lock_guard<std::mutex> guard(m_TimerMutex);
        m_UpdateDevicesTimer.Cancel();
    }
    AudioDevicesChanged();
}

template <class Event>
void CAudioManager::BroadcastLists(const wchar_t* line)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Log().Debug(kMedia, line);
    LoadMediaDevices();
    Event event;
    event.playbackList = m_PlaybackDevices;
    event.ringerList = m_RingerDevices;
    event.microphoneList = m_MicrophoneDevices;
    Broadcast(event);
}

void CAudioManager::AudioDevicesChanged()
{
    BroadcastLists<Msg::CAudioDeviceStatusEvent>(L"CAudioManager::AudioDevicesChanged(): Change in audio devices.\n");
}

void CAudioManager::DefaultInputAudioDeviceChanged()
{
    BroadcastLists<Msg::CDefaultInputAudioDeviceChangedEvent>(
        L"CAudioManager::DefaultInputAudioDeviceChanged(): Change in system input audio device.\n");
}

void CAudioManager::DefaultOutputAudioDeviceChanged()
{
    BroadcastLists<Msg::CDefaultOutputAudioDeviceChangedEvent>(
        L"CAudioManager::DefaultOutputAudioDeviceChanged(): Change in system output audio device.\n");
}

// ---- Lists ----

Utils::CArray<Msg::CDeviceStatus>& CAudioManager::ListOf(etMediaDeviceCategory category)
{
    return category == eDEVICE_CAPTURE ? m_MicrophoneDevices : category == eDEVICE_RINGER ? m_RingerDevices : m_PlaybackDevices;
}

Utils::CArray<Msg::CDeviceStatus> CAudioManager::GetDeviceList(etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    return ListOf(Normalised(category));
}

void CAudioManager::LoadDevices(etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CArray<Msg::CDeviceStatus>& list = ListOf(category);
    list.RemoveAll();
    if (m_pAdaptor == nullptr)
        return;
    Utils::CArray<CAudioDevice> devices;
    Utils::CStringW current;
    switch (category) {
    case eDEVICE_CAPTURE:
        m_pAdaptor->GetMicrophoneDevices(devices);
        current = m_pAdaptor->GetMicrophoneDeviceUID();
        break;
    case eDEVICE_RINGER:
        m_pAdaptor->GetRingerDevices(devices);
        current = m_pAdaptor->GetRingerDeviceUID();
        break;
    default:
        m_pAdaptor->GetPlaybackDevices(devices);
        current = m_pAdaptor->GetPlaybackDeviceUID();
        break;
    }
    for (unsigned int i = 0; i < devices.GetSize(); ++i) {
        Msg::CDeviceStatus status;
        status.type = TypeText(category);
        status.name = devices[i].m_strDeviceName;
        status.deviceUId = devices[i].m_strDeviceUID;
        status.state = false;
        status.selected = status.deviceUId == current;
        status.volume = 0;
        status.hasVolume = false;
        list.Add(status);
    }
}

void CAudioManager::LoadMediaDevices()
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (etMediaDeviceCategory category : {eDEVICE_CAPTURE, eDEVICE_PLAYBACK, eDEVICE_RINGER})
        LoadDevices(category);
}

void CAudioManager::UpdateSelectionState(etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return;
    const Utils::CStringW current = category == eDEVICE_CAPTURE ? m_pAdaptor->GetMicrophoneDeviceUID()
                                    : category == eDEVICE_RINGER ? m_pAdaptor->GetRingerDeviceUID()
                                                                 : m_pAdaptor->GetPlaybackDeviceUID();
    Utils::CArray<Msg::CDeviceStatus>& list = ListOf(category);
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        list[i].selected = list[i].deviceUId == current;
}

bool CAudioManager::GetDevices(Utils::CArray<Utils::CStringW>& names, etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return false;
    Utils::CArray<CAudioDevice> devices;
    bool listed = false;
    switch (category) {
    case eDEVICE_PLAYBACK: listed = m_pAdaptor->GetPlaybackDevices(devices); break;
    case eDEVICE_CAPTURE: listed = m_pAdaptor->GetMicrophoneDevices(devices); break;
    case eDEVICE_RINGER: listed = m_pAdaptor->GetRingerDevices(devices); break;
    default:
        Log().Error(kMedia, L"CAudioManager::GetDevices(): Invalid device category.\n");
        return false;
    }
    if (listed) {
        Utils::CArray<Utils::CStringW> found;
        for (unsigned int i = 0; i < devices.GetSize(); ++i)
            found.Add(devices[i].m_strDeviceName);
        if (found.GetSize() > 0)
            names = found;
    }
    return listed;
}

bool CAudioManager::GetCurrentDevice(Utils::CStringW& name, etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return false;
    name = category == eDEVICE_CAPTURE ? m_pAdaptor->GetMicrophoneDeviceName()
           : category == eDEVICE_RINGER ? m_pAdaptor->GetRingerDeviceName()
                                        : m_pAdaptor->GetPlaybackDeviceName();
    return true;
}

bool CAudioManager::SelectDevice(Utils::CStringW name, Utils::CStringW uid, etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return false;
    const etMediaDeviceCategory which = Normalised(category);
    const bool selected = which == eDEVICE_RINGER    ? m_pAdaptor->SetRingerDevice(name, uid, true)
                          : which == eDEVICE_CAPTURE ? m_pAdaptor->SetMicrophoneDevice(name, uid)
                                                     : m_pAdaptor->SetPlaybackDevice(name, uid);
    if (selected)
        UpdateSelectionState(which);
    return selected;
}

// ---- Volumes ----

int CAudioManager::GetVolume(etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return 0;
    return category == eDEVICE_RINGER ? m_pAdaptor->GetRingerVolume()
           : category == eDEVICE_CAPTURE ? m_pAdaptor->GetMicrophoneVolume()
                                         : m_pAdaptor->GetPlaybackVolume();
}

bool CAudioManager::SetVolume(int volume, Utils::CStringW device, etMediaDeviceCategory category)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return false;
    if (category == eDEVICE_RINGER)
        m_pAdaptor->SetRingerVolume(volume, device);
    else if (category == eDEVICE_CAPTURE)
        m_pAdaptor->SetMicrophoneVolume(volume, device);
    else
        m_pAdaptor->SetPlaybackVolume(volume, device);
    return true;
}

// ---- Reports of an adaptor ----

void CAudioManager::GenerateVolumeUpdatedEvent(const Utils::CStringW& type, int volume)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return;
    Msg::CVolumeUpdatedEvent event;
    if (type == Utils::CStringW(L"playback"))
        event.deviceName = m_pAdaptor->GetPlaybackDeviceName();
    else if (type == Utils::CStringW(L"ringer"))
        event.deviceName = m_pAdaptor->GetRingerDeviceName();
    else if (type == Utils::CStringW(L"microphone"))
        event.deviceName = m_pAdaptor->GetMicrophoneDeviceName();
    else
        return;
    event.deviceType = type;
    event.volume = volume;
    Log().Debug(kMedia, L"CAudioManager::GenerateVolumeUpdatedEvent(): Generating VolumeUpdatedEvent: %ls.\n",
                static_cast<const wchar_t*>(type));
    Broadcast(event);
}

void CAudioManager::AnnounceMuteState()
{
    if (m_pAdaptor != nullptr && m_pAdaptor->IsAdaptorMuted())
        GenerateMutedEvent(-1, -1);
    else
        GenerateUnmutedEvent(-1, -1);
}

void CAudioManager::SelectedAudioDeviceChange(Utils::CStringW playback, bool playbackPreferred, Utils::CStringW ringer,
                                              bool ringerPreferred, Utils::CStringW microphone, bool microphonePreferred)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr || playback == Utils::CStringW(L"noaudio"))
        return;
    Msg::CAudioDeviceSelectionEvent event;
    event.selectedPlaybackDevice = playback;
    event.preferredPlaybackDevice = playbackPreferred;
    event.selectedRingerDevice = ringer;
    event.preferredRingerDevice = ringerPreferred;
    event.selectedMicrophoneDevice = microphone;
    event.preferredMicrophoneDevice = microphonePreferred;
    Broadcast(event);
    AnnounceMuteState();
}

void CAudioManager::OnPlaybackDeviceChanged(Utils::CStringW name)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return;
    for (unsigned int i = 0; i < m_PlaybackDevices.GetSize(); ++i)
        m_PlaybackDevices[i].state = m_PlaybackDevices[i].name == name;
    GenerateDeviceStatusEvent(m_PlaybackDevices);
}

void CAudioManager::GenerateDeviceStatusEvent(const Utils::CArray<Msg::CDeviceStatus>& list)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CAudioDeviceStatusEvent event;
    event.playbackList = list;
    Log().Debug(kMedia, L"CAudioManager::GenerateDeviceStatusEvent(): Generating DeviceStatusEvent.\n");
    Broadcast(event);
    AnnounceMuteState();
}

void CAudioManager::ResetMicrophoneLevel()
{
    std::lock_guard<std::mutex> guard(m_MicLevelMutex);
    m_nMicLevelSamples = 0;
    m_nMicLevelMax = 0;
}

void CAudioManager::MicrophonePowerReadHandler(int power)
{
    int level = -1;
    {
        std::lock_guard<std::mutex> guard(m_MicLevelMutex);
        ++m_nMicLevelSamples;
        if (power > m_nMicLevelMax)
            m_nMicLevelMax = power;
        if (m_nMicLevelSamples >= 4) {
            level = m_nMicLevelMax;
            m_nMicLevelSamples = 0;
            m_nMicLevelMax = 0;
        }
    }
    if (level < 0)
        return;
    Msg::CMicrophoneLevelEvent event;
    event.level = level;
    Log().Debug(kAudio, L"CAudioManager::MicrophonePowerReadHandler(): level %d.\n", level);
    Broadcast(event);
}

void CAudioManager::AutoDetectReceiveClarityEndedHandler()
{
    Msg::CReceiveClarityTestEndedEvent event;
    event.statusCode = 0;
    Log().Debug(kAudio, L"CAudioManager::AutoDetectReceiveClarityEndedHandler().\n");
    Broadcast(event);
}

void CAudioManager::SilenceDetectionEndedHandler()
{
    Msg::CBackgroundNoiseTestEndedEvent event;
    event.statusCode = 0;
    Log().Debug(kAudio, L"CAudioManager::SilenceDetectionEndedHandler().\n");
    Broadcast(event);
}

// ---- The receive-filter hook ----

Utils::CStringW CAudioManager::m_sFilterNamePrefix(L"Custom Rx Filter-");

void CAudioManager::OnPacketReceive(const Utils::CStringW& filterName, const char* bytes, int length)
{
    // Under the lock: Terminate may take the adaptor away on another thread.
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pAdaptor == nullptr)
        return;
    Utils::CStringW name(filterName);
    Log().Debug(kAudio, L"CAudioManager::OnPacketReceive(): filter %ls.\n", name.GetBuffer());
    if (!name.Includes(m_sFilterNamePrefix.GetBuffer()))
        return;
    Utils::CStringW session = name.Right(static_cast<unsigned int>(name.Find(L'-') + 1));
    Log().Debug(kAudio, L"CAudioManager::OnPacketReceive(): session %ls.\n", session.GetBuffer());
    session.Trim();
    m_pAdaptor->ProcessLayer2AndLayer3Header(session.ToInt(), bytes, length);
}

void CAudioManager::OnPacketTransmit(const Utils::CStringW&, const char*, int) {}

// ---- Requests ----

void CAudioManager::Respond(const Msg::CBaseRequest& request, Msg::CBaseResponse& response, int status)
{
    Utils::CSyncAutoLock guard(m_Lock);
    response.PrepareResponse(&request);
    response.statusCode = status;
    CCoreMsgManager::Instance()->PutResponse(&response);
}

namespace {

// The requests answered at once with status 0 and nothing done (the tuning tests run none here).
template <class Response>
void AnswerOnly(CAudioManager& manager, const Msg::CBaseRequest& request,
                void (CAudioManager::*respond)(const Msg::CBaseRequest&, Msg::CBaseResponse&, int))
{
    Response response;
    (manager.*respond)(request, response, 0);
}

} // namespace

void CAudioManager::HandleRequest(Msg::CBaseRequest& request)
{
    const int type = request.messageType;
    switch (type) {
    case 402: {
        auto* getPtr = dynamic_cast<Msg::CGetVolumeRequest*>(&request);
        if (getPtr == nullptr)
            break;
        auto& get = *getPtr;
        const int deviceType = static_cast<int>(get.deviceType);
        const int volume = deviceType >= 0 && deviceType <= 2 ? GetVolume(static_cast<etMediaDeviceCategory>(deviceType)) : 0;
        Msg::CGetVolumeResponse response;
        response.deviceType = get.deviceType;
        response.volume = volume;
        Respond(request, response, volume < 0 ? 1 : 0);
        break;
    }
    case 404: {
        auto* setPtr = dynamic_cast<Msg::CSetVolumeRequest*>(&request);
        if (setPtr == nullptr)
            break;
        auto& set = *setPtr;
        const int deviceType = static_cast<int>(set.deviceType);
        const bool done = deviceType >= 0 && deviceType <= 2 &&
                          SetVolume(set.volume, set.deviceName, static_cast<etMediaDeviceCategory>(deviceType));
        Msg::CSetVolumeResponse response;
        response.requestorName = set.requestorName;
        Respond(request, response, done ? 0 : 1);
        break;
    }
    case 406: {
        auto* scalePtr = dynamic_cast<Msg::CScalePlaybackVolumeRequest*>(&request);
        if (scalePtr == nullptr)
            break;
        auto& scale = *scalePtr;
        Msg::CScalePlaybackVolumeResponse response;
        response.volume = scale.volume;
        Utils::CSyncAutoLock guard(m_Lock);
        // Without an adaptor: "not initialized", like the other requests that need one.
        const int status = m_pAdaptor == nullptr ? 9 : m_pAdaptor->ScalePlaybackVolume(scale.volume) ? 0 : 1;
        Respond(request, response, status);
        break;
    }
    case 408: AnswerOnly<Msg::CMuteRingerResponse>(*this, request, &CAudioManager::Respond); break;
    case 410: {
        Msg::CGetAudioDevicesResponse response;
        {
            Utils::CSyncAutoLock guard(m_Lock);
            response.playbackList = m_PlaybackDevices;
            response.ringerList = m_RingerDevices;
            response.microphoneList = m_MicrophoneDevices;
        }
        Respond(request, response, 0);
        break;
    }
    case 412:
    case 414:
    case 416: {
        // The three requests share their fields; each answers with its own response.
        const etMediaDeviceCategory category = type == 412 ? eDEVICE_PLAYBACK : type == 414 ? eDEVICE_CAPTURE : eDEVICE_RINGER;
        Utils::CStringW name, uid;
        if (auto* r = dynamic_cast<Msg::CSetPlaybackDeviceRequest*>(&request))
            name = r->deviceName, uid = r->deviceUID;
        else if (auto* m = dynamic_cast<Msg::CSetMicrophoneDeviceRequest*>(&request))
            name = m->deviceName, uid = m->deviceUID;
        else if (auto* g = dynamic_cast<Msg::CSetRingerDeviceRequest*>(&request))
            name = g->deviceName, uid = g->deviceUID;
        else
            return;
        const bool selected = SelectDevice(name, uid, category);
        Log().Debug(kMedia, L"CAudioManager: set %ls device: %d\n", TypeText(category), selected ? 1 : 0);
        const int status = selected ? 0 : 1;
        if (category == eDEVICE_PLAYBACK) {
            Msg::CSetPlaybackDeviceResponse response;
            response.deviceName = name, response.deviceUID = uid;
            Respond(request, response, status);
        } else if (category == eDEVICE_CAPTURE) {
            Msg::CSetMicrophoneDeviceResponse response;
            response.deviceName = name, response.deviceUID = uid;
            Respond(request, response, status);
        } else {
            Msg::CSetRingerDeviceResponse response;
            response.deviceName = name, response.deviceUID = uid;
            Respond(request, response, status);
        }
        break;
    }
    case 418: {
        auto* setPtr = dynamic_cast<Msg::CSetDefaultAudioDeviceRequest*>(&request);
        if (setPtr == nullptr)
            break;
        auto& set = *setPtr;
        Msg::CSetDefaultAudioDeviceResponse response;
        Utils::CSyncAutoLock guard(m_Lock);
        Respond(request, response, m_pAdaptor == nullptr ? 9 : m_pAdaptor->SetDefaultAudioDevice(set.playbackDevice));
        break;
    }
    case 420: {
        auto* setPtr = dynamic_cast<Msg::CSetAudioOperationalModesRequest*>(&request);
        if (setPtr == nullptr)
            break;
        auto& set = *setPtr;
        Msg::CSetAudioOperationalModesResponse response;
        Utils::CSyncAutoLock guard(m_Lock);
        Respond(request, response,
                m_pAdaptor == nullptr ? 9 : m_pAdaptor->SetAudioOperationalModes(set.handsfreeMode, set.headsetMode));
        break;
    }
    case 436:
        ResetMicrophoneLevel();
        AnswerOnly<Msg::CStartMonitorMicrophoneLevelResponse>(*this, request, &CAudioManager::Respond);
        break;
    case 439:
        ResetMicrophoneLevel();
        AnswerOnly<Msg::CEndMonitorMicrophoneLevelResponse>(*this, request, &CAudioManager::Respond);
        break;
    case 441: AnswerOnly<Msg::CStartReceiveClarityTestResponse>(*this, request, &CAudioManager::Respond); break;
    case 444: AnswerOnly<Msg::CStartPlaybackTestResponse>(*this, request, &CAudioManager::Respond); break;
    case 446: AnswerOnly<Msg::CEndPlaybackTestResponse>(*this, request, &CAudioManager::Respond); break;
    case 448: AnswerOnly<Msg::CStartBackgroundNoiseTestResponse>(*this, request, &CAudioManager::Respond); break;
    case 451: AnswerOnly<Msg::CEndBackgroundNoiseTestResponse>(*this, request, &CAudioManager::Respond); break;
    case 453: AnswerOnly<Msg::CAudioTuningWizardCompletedResponse>(*this, request, &CAudioManager::Respond); break;
    case 455: {
        auto* playPtr = dynamic_cast<Msg::CPlayAudioFileRequest*>(&request);
        if (playPtr == nullptr)
            break;
        auto& play = *playPtr;
        PlayAudio(play.fileName, play.repeat, play.playLocal, play.mixLocal, play.playRemote, play.mixRemote);
        AnswerOnly<Msg::CPlayAudioFileResponse>(*this, request, &CAudioManager::Respond);
        break;
    }
    case 457: {
        auto* stopPtr = dynamic_cast<Msg::CStopAudioFileRequest*>(&request);
        if (stopPtr == nullptr)
            break;
        auto& stop = *stopPtr;
        StopPlay(static_cast<unsigned int>(stop.deviceID));
        AnswerOnly<Msg::CStopAudioFileResponse>(*this, request, &CAudioManager::Respond);
        break;
    }
    case 462: {
        auto* setPtr = dynamic_cast<Msg::CSetAlertTableIndexRequest*>(&request);
        if (setPtr == nullptr)
            break;
        auto& set = *setPtr;
        Msg::CSetAlertTableIndexResponse response;
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_pAdaptor != nullptr)
            m_pAdaptor->SetAlertTableIndex(static_cast<etAlertIndex>(set.alertTableIndex));
        Respond(request, response, m_pAdaptor == nullptr ? 9 : 0);
        break;
    }
    default: break;
    }
}

} // namespace Media
