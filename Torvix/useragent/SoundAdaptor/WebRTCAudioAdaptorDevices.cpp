// The second half of the engine audio adaptor: devices and their selection, volumes, alerts and
// tones through the sound player, DTMF through the engine, and the call-quality metrics.

#include <cstring>
#include <string>

#include "SoundHelper.h"
#include "WebRTCAudioAdaptor.h"
#include "core/Logger.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "external/mediaengine/VoiceEngine.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/StringExtensions.h"

namespace {

// Log category passed with every message this file writes.
constexpr int kMedia = 29; // MEDIA

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Sound names by alert and by tone; null where the value has no sound.
constexpr const char* kAlertSounds[] = {
    "ringinside", "ringoutside", "ringtransfer", "ringpriority", "ringcoverage", "ringintercom",
    "ringattendant", "ringmanual", nullptr, "incomingIM", "contactOnline", "contactOffline",
};
// The position in either table is the enum's numeric value, so entries must follow the enum's
// order and a value without a sound needs its nullptr placeholder. Here value 5 gives "ringback",
// while 4, 9, 11 and 12 give no sound.
constexpr const char* kToneSounds[] = {
    "reorder",    "intercept",   "busy",      "dialtone", nullptr,        "ringback", "autoanswer",
    "buttonclick", "errortone",  nullptr,     "callcoverage", nullptr,    nullptr,
};

const char* SoundOf(const char* const* table, size_t count, int value)
{
    // Both bounds are tested before indexing, so a negative or too large enum value reads as "no
    // sound" and never reaches past the table. For the 12 alert entries, 11 gives "contactOffline"
    // and 12 gives null.
    return value >= 0 && static_cast<size_t>(value) < count ? table[value] : nullptr;
}

// Key handed to the user-default lookup; the text found under it is taken as a sound name, not as
// a number or a flag.
constexpr const char* kRingtoneKey = "kRingtoneSound";

std::string Utf8(const Utils::CStringW& text) { return CString::stringWithSCString(text); }

Utils::CStringW Wide(const std::string& text)
{
    // The conversion may yield nothing; the text then becomes an empty string, so callers never
    // have to test for a missing value.
    return CString::CStringWithNSString(std::string_view(text)).value_or(Utils::CStringW(L""));
}

// The logger's %ls needs a raw pointer, as a string object cannot go through a printf-style
// argument list. The pointer belongs to the string passed in and must not be kept beyond its life.
const wchar_t* W(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

// Rounded milliseconds of a jitter in samples at a rate.
int JitterMs(unsigned int samples, int rate)
{
    // Adding half the rate before the division rounds to the nearest millisecond: 100 samples at
    // 8000 Hz are 12.5 ms, and (100000 + 4000) / 8000 gives 13. The product is taken in 64 bits
    // because samples * 1000 leaves 32 bits above about 4.29 million samples. The rate must be
    // above zero; callers check it first.
    return static_cast<int>((static_cast<long long>(samples) * 1000 + rate / 2) / rate);
}

} // namespace

// ---- Sounds ----

ISoundPlayer* CWebRTCAudioAdaptor::SoundPlayer()
{
    // Creation waits for the first sound or ringer change, so a player given through
    // SetSoundPlayer before that is used instead. The adaptor keeps ownership: the returned
    // pointer is borrowed and dies when SetSoundPlayer installs another player.
    if (!m_pSoundHelper)
        m_pSoundHelper = std::make_unique<SoundHelper>();
    return m_pSoundHelper.get();
}

Utils::CStringW CWebRTCAudioAdaptor::GetFilePath(const Utils::CStringW& soundName, const Utils::CStringW&)
{
    // Only these two names can be replaced by the user's choice. Every other sound, such as
    // "ringpriority" or a tone, passes through unchanged, which is why PlayTone can use this
    // method too.
    if (soundName != Utils::CStringW(L"ringinside") && soundName != Utils::CStringW(L"ringoutside"))
        return soundName;
    // The lookup is optional and an empty std::function throws when called, so it is tested first.
    // A missing lookup, an unset key and an empty text all end in the same place: the requested
    // sound is kept.
    const std::optional<std::string> chosen = m_userDefaults ? m_userDefaults(kRingtoneKey) : std::nullopt;
    if (!chosen || chosen->empty()) {
        Log().Debug(kMedia, L"CWebRTCAudioAdaptor::GetFilePath(): no ring tone chosen, the default applies.\n");
        return soundName;
    }
    // Choosing "ringinside" counts as keeping the defaults, so "ringoutside" still plays as itself
    // and the two rings stay distinguishable. Any other choice replaces both of them with the same
    // sound.
    if (*chosen == "ringinside")
        return soundName;
    return Wide(*chosen);
}

int CWebRTCAudioAdaptor::Play(Media::etPlayType type, const Utils::CStringW& file, bool repeat)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::Play() - CALLED.\n");
    // Alerts and tones from the adaptor itself are played locally with local mixing and nothing
    // for the far end; the result is PlayAudio's play id, or -1 when nothing could be started.
    return PlayAudio(file, type, repeat, true, true, false, false);
}

int CWebRTCAudioAdaptor::PlayAlert(Media::etAlert alert, bool continuous)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayAlert() - CALLED.\n");
    // The name goes from the table through GetFilePath, where the user's ring tone may take its
    // place, and then to Play as an alert, which selects the ringer device. Alert 0, for example,
    // starts as "ringinside" and may leave as the user's choice.
    const char* sound = SoundOf(kAlertSounds, sizeof(kAlertSounds) / sizeof(kAlertSounds[0]), alert);
    if (sound == nullptr)
        return 0;
    return Play(Media::ePLAY_ALERT, GetFilePath(Wide(sound), L"wav"), continuous);
}

int CWebRTCAudioAdaptor::PlayAlertAdvanced(Media::etAlert alert, bool continuous, Media::etAlertIndex, Media::etAlertPage)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayAlertAdvanced() - CALLED.\n");
    // The index and page arguments play no part in choosing the sound; the result is the same as
    // that of a plain PlayAlert.
    return PlayAlert(alert, continuous);
}

int CWebRTCAudioAdaptor::PlayTone(Media::etTone tone, bool continuous)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayTone() - CALLED.\n");
    // Same path as PlayAlert, but with the tone table and the tone type, so the sound goes to the
    // playback device and not to the ringer.
    const char* sound = SoundOf(kToneSounds, sizeof(kToneSounds) / sizeof(kToneSounds[0]), tone);
    if (sound == nullptr)
        return 0;
    return Play(Media::ePLAY_TONE, GetFilePath(Wide(sound), L"wav"), continuous);
}

int CWebRTCAudioAdaptor::PlayFeedbackTone(Media::etTone tone, bool continuous, int)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayFeedbackTone() - CALLED.\n");
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayFeedbackTone() - Tone type = %d).\n", static_cast<int>(tone));
    // The player resolves names without their extension.
    const wchar_t* sound = tone == Media::eTONE_ERROR ? L"errortone" : tone == Media::eTONE_BUTTON_CLICK ? L"buttonclick" : nullptr;
    // Only the error tone and the button click are feedback tones here. Any other tone returns 0
    // without touching the player, even if PlayTone has a sound for it.
    if (sound == nullptr)
        return 0;
    return Play(Media::ePLAY_TONE, sound, continuous);
}

int CWebRTCAudioAdaptor::PlayAudio(Utils::CStringW const& file, Media::etPlayType type, bool repeat, bool playLocal,
                                   bool mixLocal, bool playRemote, bool mixRemote)
{
    auto flag = [](bool b) { return b ? L"true" : L"false"; };
    Log().Debug(kMedia, L"%ls%ls,\n\t%ls%ls,\n\t%ls%ls,\n\t%ls%ls,\n\t%ls%ls,\n\t%ls%ls.)\n",
                L"AUDIO: CWebRTCAudioAdaptor::PlayAudio(\n\tfileName=", W(file), L"play locally= ", flag(playLocal),
                L"mix locally= ", flag(mixLocal), L"play remotely= ", flag(playRemote), L"mix remotely= ",
                flag(mixRemote), L"repeat= ", flag(repeat));
    // At least one destination has to be asked for. The test comes before the device lookup and
    // before SoundPlayer(), so a refused request does not create the player.
    if (!playLocal && !playRemote) {
        Log().Error(kMedia, L"CWebRTCAudioAdaptor::PlayAudio() - Cannot start playback. Reason= Bad input options.\n");
        return -1;
    }
    // The type decides two things that must agree: which selected device is used and which player
    // method is called. Alerts pair the ringer device with playAlertWithFile, everything else the
    // playback device with playSoundWithFile.
    const bool alert = type == Media::ePLAY_ALERT;
    const Utils::CStringW uid =
        alert ? m_audioConfig.GetSelectedRingerDeviceUID() : m_audioConfig.GetSelectedPlaybackDeviceUID();
    // The UID comes from the selection kept in the audio configuration, not from the active index.
    // When GetActiveDeviceIndex has cleared that selection, playing returns -1 until a device is
    // selected again.
    if (uid.IsEmpty())
        return -1;
    ISoundPlayer* player = SoundPlayer();
    const int id = alert ? player->playAlertWithFile(Utf8(file), Utf8(uid), repeat, -1.0f)
                         : player->playSoundWithFile(Utf8(file), Utf8(uid), repeat, -1.0f);
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayAudio() - Play of '%ls' was started on channel %d\n", W(file), id);
    return id;
}

int CWebRTCAudioAdaptor::StopPlay(unsigned int playId)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::StopPlay() - CALLED.\n");
    // -1 is what PlayAudio returns when nothing was started. Passed on as an unsigned id it
    // becomes 4294967295, so it is compared in that form and accepted as nothing to stop; callers
    // may hand back any result without checking it.
    if (playId == static_cast<unsigned int>(-1))
        return 0;
    const int id = static_cast<int>(playId);
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::StopPlay() - Channel ID= %d\n", id);
    SoundPlayer()->stopSound(id);
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::StopPlay() - Channel ID= %d succeeded\n", id);
    return 0;
}

void CWebRTCAudioAdaptor::SetAlertTable(unsigned int const (&)[3][13][8])
{
    Log().Error(kMedia, L"ERROR: CWebRTCAudioAdaptor::SetAlertTable[FAILED]\n");
}

void CWebRTCAudioAdaptor::SetAlertTablePage(Media::etAlertPage)
{
    Log().Error(kMedia, L"ERROR: CWebRTCAudioAdaptor::SetAlertTablePage[FAILED]\n");
}

void CWebRTCAudioAdaptor::SetAlertTableIndex(Media::etAlertIndex)
{
    Log().Error(kMedia, L"ERROR: CWebRTCAudioAdaptorr::SetAlertTableIndex[FAILED]\n");
}

// ---- DTMF ----

int CWebRTCAudioAdaptor::PlayDTMF(Media::etDTMF key, int)
{
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::PlayDTMF().\n");
    // GetInterface takes a reference on the engine's sub-interface, which Release must give back
    // on every path that obtained one. The same pairing holds for all the engine interfaces used
    // in this file.
    if (webrtc::VoEDtmf* dtmf = webrtc::VoEDtmf::GetInterface(m_pVoiceEngine)) {
        if (dtmf->PlayDtmfTone(key, 200, 10) != 0)
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::PlayDTMF: PlayDTMFTone [ FAILED ] [%d]\n", m_pVoEBase->LastError());
        dtmf->Release();
    }
    return -1;
}

// Sends the digit on the calls in progress, either as a telephone event with the payload type
// negotiated for that call or as in-band audio. A failed send is remembered in the result while
// the loop goes on to the next call; with no call in progress nothing is sent and the result is
// true.
bool CWebRTCAudioAdaptor::SendDTMF(Media::etDTMF key)
{
    webrtc::VoEDtmf* dtmf = webrtc::VoEDtmf::GetInterface(m_pVoiceEngine);
    if (dtmf == nullptr)
        return false;
    bool result = true;
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i) {
        CIPCall* call = m_sessions[i];
        // Calls that are held, paused or otherwise not in progress are passed over and do not
        // affect the result.
        if (!call->IsInProgress())
            continue;
        const Utils::CAudioConnection* audio = call->GetAudioConnection();
        if (audio == nullptr) {
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): Audio Connection details not found. INCONSISTENT STATE!\n");
            // This return leaves from inside the loop, so the interface has to be released here;
            // the Release after the loop is not reached.
            dtmf->Release();
            return false;
        }
        const int channel = call->GetChannel();
        if (m_bRFC2833DTMFSupported) {
            // The event format is looked up per call because each connection negotiated its own
            // payload type. A null means that the connection has no such format.
            const Utils::CAudioFormat* events = audio->GetTxDTMFFormat();
            if (events == nullptr) {
                Log().Warning(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): DTMF Info for audio session not found.\n");
                Log().Warning(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): Falling back to in-band DTMF.\n");
                // The third argument selects the transport: false puts the tone into the audio
                // itself, true sends it as a separate event. No payload type is needed for the
                // in-band form.
                if (dtmf->SendTelephoneEvent(channel, key, false, 160, 10) != 0) {
                    Log().Error(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): Sending in-band DTMF FAILED.\n");
                    result = false;
                }
                dtmf->Release();
                return result;
            }
            Log().Debug(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): RFC 2833 Mode selected - setting DTMF Payload Type to [%d]\n",
                        events->GetPayloadType());
            // The payload type must be set on the channel before the event is sent, otherwise the
            // far end would receive the event under a number it did not negotiate. A failure
            // therefore ends the method without sending.
            if (dtmf->SetSendTelephoneEventPayloadType(channel, static_cast<unsigned char>(events->GetPayloadType())) != 0) {
                Log().Error(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): SetSendTelephoneEventPayloadType FAILED.\n");
                dtmf->Release();
                return false;
            }
        } else {
            Log().Debug(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): m_bSupportsRFC2833DTMFis false - DTMF INBAND (RTP media) "
                                L"will be used. MAY NOT WORK WITH G.729 and G726 codecs.\n");
        }
        Log().Debug(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): nTone[%d],m_bSupportsRFC2833DTMF[%d]\n", static_cast<int>(key),
                    m_bRFC2833DTMFSupported);
        // The support flag doubles as the transport choice, so both branches above meet in this
        // one call. The key goes to the engine as it is, without a mapping.
        if (dtmf->SendTelephoneEvent(channel, key, m_bRFC2833DTMFSupported, 160, 10) != 0) {
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::SendDTMF(): SendTelephoneEvent FAILED.\n");
            result = false;
        }
    }
    dtmf->Release();
    return result;
}

// ---- Devices ----

Media::CAudioDevicesList& CWebRTCAudioAdaptor::ListOf(Media::etMediaDeviceCategory category)
{
    // Playback and ringer share one output list, so refreshing the devices for either replaces the
    // list the other reads. Only the active indices are separate for all three categories.
    return category == Media::eDEVICE_CAPTURE ? m_inputDevices : m_outputDevices;
}

// Returns a reference so that the same method serves for reading and for storing an index. -1
// means that no device is active, and a value outside the named categories falls to playback.
int& CWebRTCAudioAdaptor::ActiveIndexOf(Media::etMediaDeviceCategory category)
{
    return category == Media::eDEVICE_CAPTURE ? m_nActiveMicrophoneIndex
           : category == Media::eDEVICE_RINGER ? m_nActiveRingerIndex
                                                : m_nActivePlaybackIndex;
}

namespace {

// Name and UID of a configured device, read together so that a comparison looks at one matching
// pair.
struct Selected {
    Utils::CStringW name, uid;
};

// Reads the configured choice, which is separate from the active index: this pair says which
// device is wanted, the index says where it stands in the list. This switch, StoreSelected and
// ActiveIndexOf must map a category alike; in all of them playback is the default.
Selected SelectedOf(Media::CAudioConfig& config, Media::etMediaDeviceCategory category)
{
    switch (category) {
    case Media::eDEVICE_CAPTURE: return {config.GetSelectedMicrophoneDeviceName(), config.GetSelectedMicrophoneDeviceUID()};
    case Media::eDEVICE_RINGER: return {config.GetSelectedRingerDeviceName(), config.GetSelectedRingerDeviceUID()};
    default: return {config.GetSelectedPlaybackDeviceName(), config.GetSelectedPlaybackDeviceUID()};
    }
}

void StoreSelected(Media::CAudioConfig& config, Media::etMediaDeviceCategory category, const Media::CAudioDevice& device)
{
    switch (category) {
    case Media::eDEVICE_CAPTURE: config.SetSelectedMicrophoneDevice(device); break;
    case Media::eDEVICE_RINGER: config.SetSelectedRingerDevice(device); break;
    default: config.SetSelectedPlaybackDevice(device); break;
    }
}

} // namespace

// Reads the engine's devices, keeps them as the category's list and then brings the active device
// in line with the configured one. It is more than a query: the last step can switch the engine's
// device and briefly pause running calls.
bool CWebRTCAudioAdaptor::GetAudioDevices(Utils::CArray<Media::CAudioDevice>& devices, Media::etMediaDeviceCategory category)
{
    webrtc::VoEHardware* hardware = webrtc::VoEHardware::GetInterface(m_pVoiceEngine);
    if (hardware == nullptr) {
        Log().Error(kMedia, L"CWebRTCAudioAdaptor::GetAudioDevices() - VoEHardware::GetInterface failed.\n");
        return false;
    }
    const bool recording = category == Media::eDEVICE_CAPTURE;
    int count = 0;
    // Starts as a failure so that a category which is neither playback, ringer nor capture ends in
    // the error path below without any engine call.
    int read = -1;
    if (category == Media::eDEVICE_PLAYBACK || category == Media::eDEVICE_RINGER)
        read = hardware->GetNumOfPlayoutDevices(count);
    else if (recording)
        read = hardware->GetNumOfRecordingDevices(count);
    if (read != 0) {
        Log().Error(kMedia, L"CWebRTCAudioAdaptor::GetAudioDevices() - Get number of devices failed.\n");
        hardware->Release();
        return false;
    }
    Utils::CArray<Media::CAudioDevice> found;
    char name[256];
    char uid[256];
    for (int i = 0; i < count; ++i) {
        // The buffers are reused for each device. Clearing them keeps a longer earlier name from
        // showing through and leaves a terminated string even if the engine writes only part of
        // the buffer.
        std::memset(name, 0, sizeof(name));
        std::memset(uid, 0, sizeof(uid));
        const int got = recording ? hardware->GetRecordingDeviceName(i, name, uid) : hardware->GetPlayoutDeviceName(i, name, uid);
        if (got != 0) {
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::GetAudioDevices() - Get device name failed. Error code= %d\n",
                        m_pVoEBase->LastError());
            // One unreadable device does not spoil the enumeration; it is logged and left out, and
            // the others are still offered.
            continue;
        }
        const Media::CAudioDevice device(Wide(name), Wide(uid));
        Log().Debug(kMedia,
                    recording ? L"CWebRTCAudioAdaptor::GetAudioDevices() - Recording Device Name at index %d => name=%ls - uid=%ls\n"
                              : L"CWebRTCAudioAdaptor::GetAudioDevices() - Playout Device Name at index %d => name=%ls - uid=%ls\n",
                    i, W(device.m_strDeviceName), W(device.m_strDeviceUID));
        found.Add(device);
        Log().Debug(kMedia, L"CWebRTCAudioAdaptor::GetAudioDevices() - Get device name succeeded.\n");
    }
    hardware->Release();
    // When nothing was found, the caller's array, the kept list and the selection all stay as they
    // were, and the method still returns true. Callers that need a fresh list should therefore
    // pass in an empty array.
    if (found.GetSize() > 0) {
        devices = found;
        // The list must be replaced before the selection runs, as that looks up the configured
        // device in it. The selection's own result is ignored: having no matching device does not
        // make the enumeration fail.
        ListOf(category).SetDevices(found, recording);
        SelectActiveDevice(ListOf(category), category);
    }
    return true;
}

bool CWebRTCAudioAdaptor::GetPlaybackDevices(Utils::CArray<Media::CAudioDevice>& devices)
{
    return GetAudioDevices(devices, Media::eDEVICE_PLAYBACK);
}

bool CWebRTCAudioAdaptor::GetMicrophoneDevices(Utils::CArray<Media::CAudioDevice>& devices)
{
    return GetAudioDevices(devices, Media::eDEVICE_CAPTURE);
}

bool CWebRTCAudioAdaptor::GetRingerDevices(Utils::CArray<Media::CAudioDevice>& devices)
{
    return GetAudioDevices(devices, Media::eDEVICE_RINGER);
}

// Finds the configured device in the list, from the surest match to the weakest: the UID, a name
// that occurs once, then, among equal names, the one already active. Although it reads like a
// getter, it clears the stored selection and the active index when nothing matches.
int CWebRTCAudioAdaptor::GetActiveDeviceIndex(Media::CAudioDevicesList& list, Media::etMediaDeviceCategory category)
{
    // An empty list returns before anything is written, so the user's stored choice survives a
    // moment without devices.
    if (list.GetDevicesCount() == 0)
        return -1;
    const Selected selected = SelectedOf(m_audioConfig, category);
    const int byUid = list.GetDeviceIndexByUID(selected.uid);
    if (byUid >= 0)
        return byUid;
    const int sameName = list.GetDevicesCountByName(selected.name);
    if (sameName == 1)
        return list.GetDeviceIndexByName(selected.name);
    if (sameName > 1) {
        // With several devices of one name, the active position is kept if that name still stands
        // there. If "Headset" is at 1 and 3 and index 3 is active, the answer is 3, which avoids
        // an unneeded switch to the other one.
        const int active = ActiveIndexOf(category);
        if (active >= 0 && list.DoesDeviceExistsAtIndex(selected.name, static_cast<unsigned int>(active)))
            return active;
        return list.GetDeviceIndexByName(selected.name);
    }
    Log().Warning(kMedia, L"CWebRTCAudioAdaptor::%ls - No device selected.\n", L"GetActiveDeviceIndex");
    // The selection is stored as an empty pair, which PlayAudio then recognises by its empty UID,
    // and the index goes to -1, for which the name and UID getters return empty text.
    StoreSelected(m_audioConfig, category, Media::CAudioDevice(L"", L""));
    ActiveIndexOf(category) = -1;
    return -1;
}

bool CWebRTCAudioAdaptor::SelectActiveDevice(Media::CAudioDevicesList& list, Media::etMediaDeviceCategory category)
{
    const int index = GetActiveDeviceIndex(list, category);
    // The negative result has to be caught before the cast below, where it would turn into a huge
    // unsigned index.
    if (index < 0)
        return false;
    return SetActiveDevice(static_cast<unsigned int>(index), list, category);
}

// Makes the device at a list position the active one: through the sound player for the ringer,
// through the engine for the other two. Configuration and active index are written only after
// success, so a failed switch leaves the former choice recorded.
bool CWebRTCAudioAdaptor::SetActiveDevice(unsigned int index, Media::CAudioDevicesList& list,
                                          Media::etMediaDeviceCategory category)
{
    if (list.GetDevicesCount() == 0 || index >= list.GetDevicesCount())
        return false;
    const Selected selected = SelectedOf(m_audioConfig, category);
    const Utils::CStringW name = list.GetDeviceNameAtIndex(index);
    const Utils::CStringW uid = list.GetDeviceUIDAtIndex(index);
    // Nothing is done when the same device already stands active at the same position, which
    // spares running calls an interruption. The index belongs to the test because the engine is
    // addressed by index: a device that moved from 2 to 1 must be set again despite equal name and
    // UID.
    if (selected.name == name && selected.uid == uid && ActiveIndexOf(category) == static_cast<int>(index))
        return true;
    bool result = true;
    if (category == Media::eDEVICE_RINGER) {
        // The ringer exists only in the sound player, which addresses devices by UID. No engine
        // call is made here and no session needs to be paused.
        SoundPlayer()->changeRingerDeviceUID(Utf8(uid));
    } else {
        webrtc::VoEHardware* hardware = webrtc::VoEHardware::GetInterface(m_pVoiceEngine);
        if (hardware == nullptr) {
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::%ls - VoEHardware::GetInterface failed.\n", L"SetActiveDevice");
            return false;
        }
        // Calls are paused before the engine's device changes and resumed afterwards. The
        // interface is obtained first, so that its failure returns while the calls are still
        // running.
        StopPlayAllSessions();
        const int set = category == Media::eDEVICE_CAPTURE
                            ? hardware->SetRecordingDevice(static_cast<int>(index), webrtc::kStereoBoth)
                            : hardware->SetPlayoutDevice(static_cast<int>(index));
        if (set != 0) {
            Log().Error(kMedia, L"CWebRTCAudioAdaptor::%ls - VoEHardware::Set device failed Error code= %d\n",
                        L"SetActiveDevice", m_pVoEBase->LastError());
            result = false;
        }
        hardware->Release();
        // Runs after a failed switch as well, otherwise the calls paused above would stay silent.
        StartPlayAllSessions();
    }
    if (result) {
        StoreSelected(m_audioConfig, category, Media::CAudioDevice(name, uid));
        ActiveIndexOf(category) = static_cast<int>(index);
        Log().Debug(kMedia, L"CWebRTCAudioAdaptor::%ls => name=%ls - index=%d\n", L"SetActiveDevice", W(name),
                    static_cast<int>(index));
    }
    return result;
}

void CWebRTCAudioAdaptor::StopPlayAllSessions()
{
    // In login mode 3 the sessions are left alone. StartPlayAllSessions makes the same test, so
    // the two have to be changed together; an unset parameter counts as 1 and lets them work.
    if (Config::CConfigurationManager::Instance()->GetIntParameter(Config::eLoginMode, 1) == 3)
        return;
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::StopPlayAllSessions()\n");
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i)
        if (m_sessions[i]->IsInProgress())
            m_sessions[i]->Pause();
}

void CWebRTCAudioAdaptor::StartPlayAllSessions()
{
    if (Config::CConfigurationManager::Instance()->GetIntParameter(Config::eLoginMode, 1) == 3)
        return;
    Log().Debug(kMedia, L"CWebRTCAudioAdaptor::StartPlayAllSessions()\n");
    // Looks for paused calls, the state in which StopPlayAllSessions leaves the ones it handled.
    // Calls in any other state are not touched.
    for (unsigned int i = 0; i < m_sessions.GetSize(); ++i)
        if (m_sessions[i]->IsPaused())
            m_sessions[i]->Resume();
}

bool CWebRTCAudioAdaptor::SetDevice(Media::etMediaDeviceCategory category, const Utils::CStringW& name,
                                    const Utils::CStringW& uid)
{
    Media::CAudioDevicesList& list = ListOf(category);
    // The device must be in the list kept from the last enumeration, with both name and UID
    // matching. One that is not there is refused with false, and the current selection stays.
    const int index = list.GetDeviceIndexByNameAndUID(name, uid);
    if (index < 0)
        return false;
    return SetActiveDevice(static_cast<unsigned int>(index), list, category);
}

bool CWebRTCAudioAdaptor::SetPlaybackDevice(Utils::CStringW name, Utils::CStringW uid)
{
    return SetDevice(Media::eDEVICE_PLAYBACK, name, uid);
}

bool CWebRTCAudioAdaptor::SetMicrophoneDevice(Utils::CStringW name, Utils::CStringW uid)
{
    return SetDevice(Media::eDEVICE_CAPTURE, name, uid);
}

bool CWebRTCAudioAdaptor::SetRingerDevice(Utils::CStringW name, Utils::CStringW uid, bool)
{
    return SetDevice(Media::eDEVICE_RINGER, name, uid);
}

Utils::CStringW CWebRTCAudioAdaptor::ActiveText(Media::etMediaDeviceCategory category, bool uid)
{
    // The text describes the active device, not the configured one, so it is empty until a device
    // has been made active or after the selection was cleared.
    const int index = ActiveIndexOf(category);
    if (index < 0)
        return L"";
    const Media::CAudioDevicesList& list = ListOf(category);
    return uid ? list.GetDeviceUIDAtIndex(static_cast<unsigned int>(index))
               : list.GetDeviceNameAtIndex(static_cast<unsigned int>(index));
}

Utils::CStringW CWebRTCAudioAdaptor::GetPlaybackDeviceName() { return ActiveText(Media::eDEVICE_PLAYBACK, false); }
Utils::CStringW CWebRTCAudioAdaptor::GetMicrophoneDeviceName() { return ActiveText(Media::eDEVICE_CAPTURE, false); }
Utils::CStringW CWebRTCAudioAdaptor::GetRingerDeviceName() { return ActiveText(Media::eDEVICE_RINGER, false); }
Utils::CStringW CWebRTCAudioAdaptor::GetPlaybackDeviceUID() { return ActiveText(Media::eDEVICE_PLAYBACK, true); }
Utils::CStringW CWebRTCAudioAdaptor::GetMicrophoneDeviceUID() { return ActiveText(Media::eDEVICE_CAPTURE, true); }
Utils::CStringW CWebRTCAudioAdaptor::GetRingerDeviceUID() { return ActiveText(Media::eDEVICE_RINGER, true); }

// ---- Volumes ----

int CWebRTCAudioAdaptor::GetPlaybackVolume()
{
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
        return 0;
    }
    unsigned int level = 0;
    if (volume->GetSpeakerVolume(level) != 0) {
        Log().Error(kMedia, L"ERROR: GetSpeakerVolume[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
        level = 0;
    }
    volume->Release();
    return static_cast<int>(level);
}

int CWebRTCAudioAdaptor::GetMicrophoneVolume()
{
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
        return 0;
    }
    unsigned int level = 0;
    // The level is set back to 0 on failure, so whatever the engine may have written into it does
    // not reach the caller.
    if (volume->GetMicVolume(level) != 0) {
        Log().Error(kMedia, L"ERROR: GetMicVolume[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
        level = 0;
    }
    volume->Release();
    return static_cast<int>(level);
}

// The device name is ignored, as the volume belongs to the engine as a whole. Values above the
// scale are not cut here; the engine's return code decides about them.
void CWebRTCAudioAdaptor::SetPlaybackVolume(int level, Utils::CStringW)
{
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
        return;
    }
    // A negative volume is no volume: refused rather than taken modulo 2^32.
    if (level < 0 || volume->SetSpeakerVolume(static_cast<unsigned int>(level)) != 0)
        Log().Error(kMedia, L"ERROR: SetSpeakerVolume[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
    volume->Release();
}

void CWebRTCAudioAdaptor::SetMicrophoneVolume(int level, Utils::CStringW)
{
    webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine);
    if (volume == nullptr) {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
        return;
    }
    // The sign is tested first, so a negative level never reaches the engine: -1 would arrive
    // there as 4294967295.
    if (level < 0 || volume->SetMicVolume(static_cast<unsigned int>(level)) != 0)
        Log().Error(kMedia, L"ERROR: SetMicVolume[ FAILED ] [%d]\n\n", m_pVoEBase->LastError());
    volume->Release();
}

// ---- Metrics ----

int CWebRTCAudioAdaptor::GetAudioQuality(int fractionLost, int roundTripMs, int delayMs)
{
    if (fractionLost < 7.68 && roundTripMs < 400 && delayMs < 120)
        return 4;
    if (fractionLost < 12.8 && roundTripMs < 500 && delayMs < 200)
        return 2;
    return 1;
}

int CWebRTCAudioAdaptor::EncryptionOf(int suite, int sessionParams)
{
    // What the media itself lost decides: a call with encrypted and authenticated SRTP reads as its
    // suite whether or not its SRTCP is encrypted (bit 2 is about the control packets only).
    const bool unencrypted = (sessionParams & 1) != 0;
    const bool unauthenticated = (sessionParams & 4) != 0;
    const bool is80 = suite == Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    // An unknown suite, or a stream with neither encryption nor authentication, reads as 9. With
    // the 80-bit suite, parameters 0 give 4, 1 gives 7, 4 gives 3 and 5 gives 9.
    if ((!is80 && suite != Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32) || (unencrypted && unauthenticated))
        return 9;
    if (unencrypted)
        return is80 ? 7 : 8;
    // Without authentication the tag length that separates the two suites no longer matters, so
    // both read as 3.
    if (unauthenticated)
        return 3;
    return is80 ? 4 : 5;
}

// Gathers the metrics of the first call in progress in the session table. The statistics are read
// once and shared by the transmit, receive and session parts, so those describe the same moment.
// Without such a call it returns false and leaves the metrics untouched.
bool CWebRTCAudioAdaptor::GetCurrentSessionAudioMetrics(Media::CAudioMediaMetrics& metrics)
{
    CIPCall* call = nullptr;
    for (unsigned int i = 0; i < m_sessions.GetSize() && call == nullptr; ++i)
        if (m_sessions[i]->IsInProgress())
            call = m_sessions[i];
    if (call == nullptr)
        return false;
    webrtc::CallStatistics stats;
    if (webrtc::VoERTP_RTCP* rtcp = webrtc::VoERTP_RTCP::GetInterface(m_pVoiceEngine)) {
        if (rtcp->GetRTCPStatistics(call->GetChannel(), stats) != 0) {
            Log().Error(kMedia, L"GetRTCPStatistics failed. Error code= %d\n", m_pVoEBase->LastError());
            // A failed read may have filled some of the fields; a fresh object keeps such a
            // mixture out of the metrics, and the remaining parts are still reported.
            stats = webrtc::CallStatistics();
        }
        rtcp->Release();
    }
    UpdateCurrentSessionMetrics(*call, stats, metrics);
    // Direction 0 is transmit and 1 is receive. Priority and DSCP are added for transmit only,
    // since they are marks this side puts on its own packets.
    UpdateCommonTxRxMetrics(*call, 0, stats, metrics.txMetrics);
    metrics.txMetrics.rtp8021pTag = call->GetPriority();
    metrics.txMetrics.rtpDSCPVal = call->GetDscp();
    UpdateCommonTxRxMetrics(*call, 1, stats, metrics.rxMetrics);
    UpdateCurrentRxMetrics(*call, stats, metrics.rxMetrics);
    UpdateRealTimeMetrics(*call, metrics.realTimeMetrics);
    return true;
}

void CWebRTCAudioAdaptor::UpdateCurrentSessionMetrics(CIPCall& call, const webrtc::CallStatistics& stats,
                                                      Media::CAudioMediaMetrics& metrics)
{
    metrics.VLAN = call.GetVlan();
    // 1 remains when the canceller is off, its status cannot be read or the interface is missing.
    // When it is on, kEcAecm reads as 5, modes 0 to 3 keep their number and any other mode becomes
    // 0.
    metrics.echoCancellation = 1;
    if (webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(m_pVoiceEngine)) {
        bool enabled = false;
        webrtc::EcModes mode{};
        if (processing->GetEcStatus(enabled, mode) != 0)
            Log().Error(kMedia, L"GetEcStatus failed. Error code= %d\n", m_pVoEBase->LastError());
        else if (enabled)
            metrics.echoCancellation = mode == webrtc::kEcAecm ? 5 : (mode >= 0 && mode <= 3 ? static_cast<int>(mode) : 0);
        processing->Release();
    }
    metrics.RTT = stats.rttMs;
    metrics.extendedMaxSeqNum = static_cast<int32_t>(stats.extendedMax);
}

// Fills the fields both directions have in common. Transmit quality comes from the far end's RTCP
// report, as only the receiver knows what arrived; receive quality comes from our own statistics.
void CWebRTCAudioAdaptor::UpdateCommonTxRxMetrics(CIPCall& call, int direction, const webrtc::CallStatistics& stats,
                                                  Media::CCommonRxTxMediaMetrics& metrics)
{
    const bool transmit = direction == 0;
    const Utils::CAudioConnection* audio = call.GetAudioConnection();
    const Utils::CAudioFormat* format = nullptr;
    // Without connection details the format, addresses and encryption keep the values the caller
    // passed in, and the jitter is not converted because the rate is then 0.
    if (audio != nullptr) {
        format = transmit ? audio->GetTxAudioFormat() : audio->GetRxAudioFormat();
        metrics.SetMediaFormat(format);
        metrics.srcAddr = audio->GetLocalAddress();
        metrics.destAddr = audio->GetRemoteAddress();
        // What was applied, not only what was negotiated: a call in clear reads "none".
        metrics.encryption = 0;
        if (call.IsSRTPApplied()) {
            // Both arrays are checked before their first entry is read. SRTP that is applied but
            // has no crypto entry to describe it reads as 9, which keeps it distinct from the 0 of
            // a call in clear.
            const auto& configs = audio->GetLocalCapabilities().GetSRTPCapCfgs();
            if (configs.GetSize() > 0 && configs[0].GetCryptoParams().GetSize() > 0) {
                const Utils::CCryptoParam& crypto = configs[0].GetCryptoParams()[0];
                metrics.encryption = EncryptionOf(crypto.GetCryptoSuite(), crypto.GetSessionParams());
            } else {
                metrics.encryption = 9;
            }
        }
    }
    metrics.mediaState = 2;
    metrics.targetBitRate = -1;
    metrics.actualBitRate = -1;
    // Jitter is counted in samples and means nothing without the sample rate. 0 marks the rate as
    // unknown, and the jitter is then left as it was, which also avoids a division by zero.
    const int rate = format != nullptr ? format->GetSampleRate() : 0;
    if (transmit) {
        metrics.packetCount = stats.packetsSent;
        metrics.bytesCount = stats.bytesSent;
        webrtc::VoERTP_RTCP* rtcp = webrtc::VoERTP_RTCP::GetInterface(m_pVoiceEngine);
        if (rtcp != nullptr) {
            unsigned int high = 0, low = 0, timestamp = 0, playout = 0, jitter = 0;
            unsigned short fraction = 0;
            // If the far end's report cannot be read, jitter and loss stay unchanged while the
            // packet and byte counts above are still valid.
            if (rtcp->GetRemoteRTCPData(call.GetChannel(), high, low, timestamp, playout, &jitter, &fraction) != 0) {
                Log().Error(kMedia, L"GetRemoteRTCPData failed. Error code= %d\n", m_pVoEBase->LastError());
            } else {
                // The report gives loss in 1/256, turned here into whole percent and rounded down:
                // 64 gives 25, and 2 gives 0. With 1000 packets sent, 25 percent makes a total of
                // 250 below, so the total is an estimate and not a count.
                const int percent = fraction * 100 / 256;
                if (rate > 0)
                    metrics.jitter = JitterMs(jitter, rate);
                metrics.packetLossFraction = percent;
                // The far end lost this share of what we sent.
                metrics.packetLossTotal = static_cast<int32_t>(static_cast<long long>(stats.packetsSent) * percent / 100);
            }
            rtcp->Release();
        }
    } else {
        metrics.packetCount = stats.packetsReceived;
        metrics.bytesCount = stats.bytesReceived;
        if (rate > 0)
            metrics.jitter = JitterMs(stats.jitterSamples, rate);
        metrics.packetLossTotal = static_cast<int32_t>(stats.cumulativeLost);
        metrics.packetLossFraction = stats.fractionLost;
    }
}

void CWebRTCAudioAdaptor::UpdateCurrentRxMetrics(CIPCall& call, const webrtc::CallStatistics& stats,
                                                 Media::CAudioRxMediaMetrics& metrics)
{
    // Half the round trip, which assumes that both directions take equally long: 150 ms gives 75.
    metrics.oneWayNetworkDelay = stats.rttMs / 2;
    metrics.packetizationDelay = -1;
    unsigned int average = 0, maximum = 0, discarded = 0;
    if (webrtc::VoERTP_RTCP* rtcp = webrtc::VoERTP_RTCP::GetInterface(m_pVoiceEngine)) {
        if (rtcp->GetRTPStatistics(call.GetChannel(), average, maximum, discarded) != 0) {
            Log().Error(kMedia, L"GetRTPStatistics failed. Error code= %d\n", m_pVoEBase->LastError());
            // All three are cleared together, so a failed read reports zeros and not a mixture of
            // old and new values.
            average = maximum = discarded = 0;
        }
        rtcp->Release();
    }
    metrics.jitterBufferSize = static_cast<int32_t>(average);
    metrics.maxJitterMs = static_cast<int32_t>(maximum);
    metrics.discardedPackets = static_cast<int32_t>(discarded);
    // The delay estimate is not measured by the engine.
    metrics.recvNetworkQuality = GetAudioQuality(stats.fractionLost, stats.rttMs, 0);
}

// Three engine interfaces are asked independently, and one that is missing only costs its own
// values. A level or load is written only after a successful read, so on failure the field keeps
// what the caller passed in.
void CWebRTCAudioAdaptor::UpdateRealTimeMetrics(CIPCall& call, Media::CAudioRealTimeMediaMetrics& metrics)
{
    if (webrtc::VoEAudioProcessing* processing = webrtc::VoEAudioProcessing::GetInterface(m_pVoiceEngine)) {
        // Comparing with 1 makes an error code count as no voice; used directly as a truth value,
        // a negative result would read as speech.
        metrics.localVAD = processing->VoiceActivityIndicator(call.GetChannel()) == 1;
        processing->Release();
    } else {
        Log().Error(kMedia, L"ERROR: VoEAudioProcessing::GetInterface[FAILED]\n");
    }
    if (webrtc::VoEVolumeControl* volume = webrtc::VoEVolumeControl::GetInterface(m_pVoiceEngine)) {
        unsigned int level = 0;
        // The input level takes no channel, as the microphone is shared by all calls, whereas the
        // output level below belongs to this call's channel. One variable serves for both because
        // each read is used before the next overwrites it.
        if (volume->GetSpeechInputLevel(level) == 0)
            metrics.recordPower = static_cast<int32_t>(level);
        if (volume->GetSpeechOutputLevel(call.GetChannel(), level) == 0)
            metrics.playPower = static_cast<int32_t>(level);
        volume->Release();
    } else {
        Log().Error(kMedia, L"ERROR: VoEVolumeControl::GetInterface[FAILED]\n");
    }
    if (webrtc::VoEHardware* hardware = webrtc::VoEHardware::GetInterface(m_pVoiceEngine)) {
        int load = 0;
        if (hardware->GetCPULoad(load) == 0)
            metrics.VECPUUsage = load;
        if (hardware->GetSystemCPULoad(load) == 0)
            metrics.systemCPUUsage = load;
        hardware->Release();
    } else {
        Log().Error(kMedia, L"ERROR: VoEHardware::GetInterface[FAILED]\n");
    }
}
