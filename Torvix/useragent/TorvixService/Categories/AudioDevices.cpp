#include "useragent/TorvixService/Categories/AudioDevices.h"

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/MessageDispatch.h"
#include "message/catalogue/Media.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJCoreLogger.h"

namespace {

using DeviceCallback = void (UserAgentDelegate::*)(UserAgent*, const WJAudioDeviceRef&);

// What differs between the three roles; the log texts are the role's own words.
struct RoleRow {
    AudioDeviceRole role;
    int preferenceParameter;
    const char* noun;   // "Microphone"
    const char* plural; // "Microphones"
    DeviceCallback added;
    DeviceCallback removed;
    DeviceCallback selectionChanged;
    DeviceCallback selectionFailed;
    int (*postSelection)(ITorvixServiceContext&, const WJAudioDevice&);
    const char* preferTag;
    const char* initialiseTag;
    const char* updateTag;
    const char* selectedTag;
};

Utils::CStringW CoreText(const std::string& text) { return CString::CStringWithNSString(text).value_or(Utils::CStringW()); }

template <class Request>
int PostSelection(ITorvixServiceContext& service, const WJAudioDevice& device)
{
    Request request;
    request.deviceName = CoreText(device.deviceName());
    request.deviceUID = CoreText(device.deviceUID());
    request.targetId = Msg::eTargetAllManagers;
    return service.SendRequest(request);
}

constexpr RoleRow kRoles[] = {
    {AudioDeviceRole::Microphone, Config::eUserPreferredMicrophoneDeviceName, "Microphone", "Microphones",
     &UserAgentDelegate::microphoneAdded, &UserAgentDelegate::microphoneRemoved,
     &UserAgentDelegate::microphoneSelectionChanged, &UserAgentDelegate::microphoneSelectionFailed,
     &PostSelection<Msg::CSetMicrophoneDeviceRequest>, "-[TorvixService setPreferredMicrophone:]",
     "-[TorvixService initialiseMicrophonesCache:]", "-[TorvixService updateMicrophonesCache:]",
     "-[TorvixService(MultiMedia) _processSetMicrophoneDeviceResponse:]"},
    {AudioDeviceRole::Speaker, Config::eUserPreferredPlaybackDeviceName, "Speaker", "Speakers",
     &UserAgentDelegate::speakerAdded, &UserAgentDelegate::speakerRemoved,
     &UserAgentDelegate::speakerSelectionChanged, &UserAgentDelegate::speakerSelectionFailed,
     &PostSelection<Msg::CSetPlaybackDeviceRequest>, "-[TorvixService setPreferredSpeaker:]",
     "-[TorvixService initialiseSpeakersCache:]", "-[TorvixService updateSpeakersCache:]",
     "-[TorvixService(MultiMedia) _processSetPlaybackDeviceResponse:]"},
    {AudioDeviceRole::Ringer, Config::eUserPreferredRingerDeviceName, "Ringer", "Ringers",
     &UserAgentDelegate::ringerAdded, &UserAgentDelegate::ringerRemoved, &UserAgentDelegate::ringerSelectionChanged,
     &UserAgentDelegate::ringerSelectionFailed, &PostSelection<Msg::CSetRingerDeviceRequest>,
     "-[TorvixService setPreferredRinger:]", "-[TorvixService initialiseRingersCache:]",
     "-[TorvixService updateRingersCache:]", "-[TorvixService(MultiMedia) _processSetRingerDeviceResponse:]"},
};

const RoleRow& Row(AudioDeviceRole role) { return kRoles[static_cast<int>(role)]; }

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

} // namespace

struct TorvixServiceAudioDevices::CRows {
    using Self = TorvixServiceAudioDevices;
    using Dispatch =
        Bus::CDispatch<Self, Bus::On<Msg::CGetAudioDevicesResponse, &Self::processGetAudioDevicesResponse>,
                       Bus::On<Msg::CSetPlaybackDeviceResponse, &Self::processSetPlaybackDeviceResponse>,
                       Bus::On<Msg::CSetMicrophoneDeviceResponse, &Self::processSetMicrophoneDeviceResponse>,
                       Bus::On<Msg::CSetRingerDeviceResponse, &Self::processSetRingerDeviceResponse>,
                       Bus::On<Msg::CDefaultInputAudioDeviceChangedEvent,
                               &Self::processDefaultInputAudioDeviceChangedEvent>,
                       Bus::On<Msg::CDefaultOutputAudioDeviceChangedEvent,
                               &Self::processDefaultOutputAudioDeviceChangedEvent>,
                       Bus::On<Msg::CAudioDeviceStatusEvent, &Self::processAudioDeviceStatusEvent>,
                       Bus::On<Msg::CDTMFDigitDeliveredEvent, &Self::processDTMFDigitDeliveredEvent>,
                       Bus::OnAnyMessage<&Self::logUnhandledMultiMediaMessage>>;
};

static_assert(static_cast<int>(AudioDeviceRole::Microphone) == 0 && static_cast<int>(AudioDeviceRole::Ringer) == 2);

TorvixServiceAudioDevices::~TorvixServiceAudioDevices()
{
    for (auto& cache : m_pCaches)
        if (cache)
            cache->setDelegate(nullptr);
}

const WJAudioDevicesCache* TorvixServiceAudioDevices::cache(AudioDeviceRole role) const
{
    return m_pCaches[static_cast<int>(role)].get();
}

WJAudioDevicesCache* TorvixServiceAudioDevices::Cache(AudioDeviceRole role)
{
    return m_pCaches[static_cast<int>(role)].get();
}

// ---- Lists and the devices in them ----

WJAudioDeviceList TorvixServiceAudioDevices::availableDevices(AudioDeviceRole role) const
{
    const WJAudioDevicesCache* devices = cache(role);
    return devices != nullptr ? devices->audioDevices() : WJAudioDeviceList();
}

WJAudioDeviceRef TorvixServiceAudioDevices::selectedDevice(AudioDeviceRole role) const
{
    const WJAudioDevicesCache* devices = cache(role);
    if (devices == nullptr)
        return nullptr;
    SelectedAudioDeviceVisitor visitor;
    devices->accept(visitor);
    return visitor.selectedAudioDevice();
}

WJAudioDeviceRef TorvixServiceAudioDevices::defaultDevice(AudioDeviceRole role) const
{
    const WJAudioDevicesCache* devices = cache(role);
    return devices != nullptr ? devices->firstAudioDevice() : nullptr;
}

// ---- Preferences: names in the configuration ----

WJAudioDeviceRef TorvixServiceAudioDevices::preferredDevice(AudioDeviceRole role)
{
    const Utils::CStringW name = Configuration().GetStringParameter(Row(role).preferenceParameter, L"");
    if (name.IsEmpty())
        return nullptr;
    auto device = std::make_shared<WJAudioDevice>(CString::stringWithSCString(name), std::string());
    device->setPreferred(true);
    return device;
}

void TorvixServiceAudioDevices::setPreferredDevice(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    const RoleRow& row = Row(role);
    if (WJAudioDevicesCache* devices = Cache(role))
        devices->setPreferredAudioDevice(device);
    Configuration().SetParameter(row.preferenceParameter, device ? CoreText(device->deviceName()) : Utils::CStringW());
    if (device)
        WJCoreLogger::logDebugInMethod(row.preferTag, "%s set as preferred %s\n", row.noun,
                                       device->description().c_str());
    else
        WJCoreLogger::logDebugInMethod(row.preferTag, "%s set as preferred \"None\"\n", row.noun);
}

bool TorvixServiceAudioDevices::isPreferredDeviceAvailable(AudioDeviceRole role)
{
    WJAudioDeviceRef preferred = preferredDevice(role);
    if (!preferred)
        return true;
    const WJAudioDevicesCache* devices = cache(role);
    if (devices == nullptr)
        return false;
    IsPreferredAudioDeviceAvailableVisitor visitor(std::move(preferred));
    devices->accept(visitor);
    return visitor.audioDeviceIsAvailable();
}

bool TorvixServiceAudioDevices::autoSelectPreferredDevices()
{
    return Configuration().GetBoolParameter(Config::eAutoSelectPreferredDevices, true);
}

void TorvixServiceAudioDevices::setAutoSelectPreferredDevices(bool on)
{
    Configuration().SetParameter(Config::eAutoSelectPreferredDevices, on);
    WJCoreLogger::logDebugInMethod("-[TorvixService setAutoSelectPreferredDevices:]",
                                   "Auto select preferred devices set to \"%d\"\n", on ? 1 : 0);
}

// ---- Selection: asked of the core, marked when it answers ----

void TorvixServiceAudioDevices::selectDevice(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    if (!device)
        return;
    if (device->isEqualToAvailableAudioDevice(selectedDevice(role).get()))
        return;
    Row(role).postSelection(m_Service, *device);
}

void TorvixServiceAudioDevices::selectPreferredDevice(AudioDeviceRole role)
{
    const WJAudioDevicesCache* devices = cache(role);
    if (devices == nullptr)
        return;
    PreferredAudioDeviceVisitor visitor;
    devices->accept(visitor);
    selectDevice(role, visitor.preferredAudioDevice());
}

void TorvixServiceAudioDevices::selectDefaultDevice(AudioDeviceRole role) { selectDevice(role, defaultDevice(role)); }

void TorvixServiceAudioDevices::audioDevices()
{
    Msg::CGetAudioDevicesRequest request;
    request.targetId = Msg::eTargetAllManagers;
    m_Service.SendRequest(request);
}

void TorvixServiceAudioDevices::scaleSpeakerVolume(float scale)
{
    Msg::CScalePlaybackVolumeRequest request;
    request.volume = scale;
    m_Service.SendRequest(request);
}

// ---- The caches ----

void TorvixServiceAudioDevices::initialiseCache(AudioDeviceRole role, const Utils::CArray<Msg::CDeviceStatus>& list)
{
    auto& slot = m_pCaches[static_cast<int>(role)];
    if (slot)
        slot->setDelegate(nullptr);
    slot = std::make_unique<WJAudioDevicesCache>(role, WJAudioDeviceTranslator::translate(list, preferredDevice(role)));
    slot->setDelegate(this);
    const RoleRow& row = Row(role);
    WJCoreLogger::logDebugInMethod(row.initialiseTag, "Initial %s List %s\n\n", row.plural, slot->description().c_str());
}

void TorvixServiceAudioDevices::updateCache(AudioDeviceRole role, const Utils::CArray<Msg::CDeviceStatus>& list)
{
    // Changes before the first list have no cache to go to.
    WJAudioDevicesCache* devices = Cache(role);
    if (devices == nullptr)
        return;
    devices->updateAudioDevices(WJAudioDeviceTranslator::translate(list, preferredDevice(role)));
    const RoleRow& row = Row(role);
    WJCoreLogger::logDebugInMethod(row.updateTag, "Updated %s List %s\n\n", row.plural, devices->description().c_str());
}

void TorvixServiceAudioDevices::postAudioDeviceAddedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    (m_Service.Report().*Row(role).added)(m_Service.userAgent(), device);
}

void TorvixServiceAudioDevices::postAudioDeviceRemovedNotification(AudioDeviceRole role,
                                                                   const WJAudioDeviceRef& device)
{
    (m_Service.Report().*Row(role).removed)(m_Service.userAgent(), device);
}

// ---- The core's device messages ----

void TorvixServiceAudioDevices::processAudioEvents(Msg::CBaseMessage* message)
{
    CRows::Dispatch::Deliver(*this, message, Bus::kSilent);
}

template <class Lists>
void TorvixServiceAudioDevices::TakeLists(const Lists& message, bool initial)
{
    const Utils::CArray<Msg::CDeviceStatus>* lists[] = {&message.microphoneList, &message.playbackList,
                                                        &message.ringerList};
    for (AudioDeviceRole role : kAudioDeviceRoles) {
        if (initial)
            initialiseCache(role, *lists[static_cast<int>(role)]);
        else
            updateCache(role, *lists[static_cast<int>(role)]);
    }
}

void TorvixServiceAudioDevices::processGetAudioDevicesResponse(const Msg::CGetAudioDevicesResponse& response)
{
    TakeLists(response, true);
    m_Service.Report().audioDeviceListInitialized(m_Service.userAgent());
}

void TorvixServiceAudioDevices::processAudioDeviceStatusEvent(const Msg::CAudioDeviceStatusEvent& event)
{
    TakeLists(event, false);
    m_Service.Report().audioDeviceListChanged(m_Service.userAgent());
}

void TorvixServiceAudioDevices::processDefaultInputAudioDeviceChangedEvent(
    const Msg::CDefaultInputAudioDeviceChangedEvent& event)
{
    TakeLists(event, false);
    m_Service.Report().defaultMicrophoneChanged(m_Service.userAgent());
}

void TorvixServiceAudioDevices::processDefaultOutputAudioDeviceChangedEvent(
    const Msg::CDefaultOutputAudioDeviceChangedEvent& event)
{
    TakeLists(event, false);
    m_Service.Report().defaultSpeakerChanged(m_Service.userAgent());
    m_Service.Report().defaultRingerChanged(m_Service.userAgent());
}

void TorvixServiceAudioDevices::SelectionAnswered(AudioDeviceRole role, int status, const Utils::CStringW& name,
                                                  const Utils::CStringW& uid)
{
    const RoleRow& row = Row(role);
    auto device = std::make_shared<WJAudioDevice>(CString::stringWithSCString(name), CString::stringWithSCString(uid));
    if (status != 0) {
        (m_Service.Report().*row.selectionFailed)(m_Service.userAgent(), device);
        return;
    }
    if (WJAudioDevicesCache* devices = Cache(role))
        devices->setSelectedAudioDevice(device);
    device->setSelected(true);
    WJCoreLogger::logDebugInMethod(row.selectedTag, "%s selected %s\n", row.noun, device->description().c_str());
    (m_Service.Report().*row.selectionChanged)(m_Service.userAgent(), device);
}

void TorvixServiceAudioDevices::processSetPlaybackDeviceResponse(const Msg::CSetPlaybackDeviceResponse& response)
{
    SelectionAnswered(AudioDeviceRole::Speaker, response.statusCode, response.deviceName, response.deviceUID);
}

void TorvixServiceAudioDevices::processSetMicrophoneDeviceResponse(const Msg::CSetMicrophoneDeviceResponse& response)
{
    SelectionAnswered(AudioDeviceRole::Microphone, response.statusCode, response.deviceName, response.deviceUID);
}

void TorvixServiceAudioDevices::processSetRingerDeviceResponse(const Msg::CSetRingerDeviceResponse& response)
{
    SelectionAnswered(AudioDeviceRole::Ringer, response.statusCode, response.deviceName, response.deviceUID);
}

void TorvixServiceAudioDevices::processDTMFDigitDeliveredEvent(const Msg::CDTMFDigitDeliveredEvent& event)
{
    const std::string digit = DTMFStringConvertor().stringTranslationOfDigit(event.digit);
    WJCoreLogger::logDebugInMethod("-[TorvixService(MultiMedia) _processDTMFDigitDeliveredEvent:]",
                                   "Delivered DTMF digit %s \n", digit.c_str());
    m_Service.Report().postDTMFDigitSent(m_Service.userAgent(), digit);
}

void TorvixServiceAudioDevices::logUnhandledMultiMediaMessage(Msg::CBaseMessage* message)
{
    const std::string name =
        message->messageName.IsEmpty() ? std::string("???") : CString::stringWithSCString(message->messageName);
    WJCoreLogger::logDebugInMethod("-[TorvixService(MultiMedia) _logUnhandledMultiMediaMessage:]",
                                   "Unhandled message: %s (Id: %i).\n", name.c_str(),
                                   static_cast<int>(message->messageType));
}
