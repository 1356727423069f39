#pragma once
// The service's audio devices: the three device caches filled from the core's device lists, the
// user's preferred device of each role (kept in the configuration by name), the selection asked of
// the core and confirmed by its answer, and the core's device messages (category ctAUDIO). Each
// operation of the contract's three twins (microphone, speaker, ringer) is one operation here over
// the role. Main thread only.

#include <memory>

#include "core/Array.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"
#include "useragent/WJAudioDevicesCache.h"

namespace Msg {
class CDeviceStatus;
class CGetAudioDevicesResponse;
class CSetMicrophoneDeviceResponse;
class CSetPlaybackDeviceResponse;
class CSetRingerDeviceResponse;
class CDefaultInputAudioDeviceChangedEvent;
class CDefaultOutputAudioDeviceChangedEvent;
class CAudioDeviceStatusEvent;
class CDTMFDigitDeliveredEvent;
} // namespace Msg

class TorvixServiceAudioDevices : private WJAudioDevicesCacheDelegate {
public:
    explicit TorvixServiceAudioDevices(ITorvixServiceContext& service) : m_Service(service) {}
    ~TorvixServiceAudioDevices() override;
    TorvixServiceAudioDevices(const TorvixServiceAudioDevices&) = delete;
    TorvixServiceAudioDevices& operator=(const TorvixServiceAudioDevices&) = delete;

    // None before the core's first list.
    const WJAudioDevicesCache* cache(AudioDeviceRole role) const;

    WJAudioDeviceList availableDevices(AudioDeviceRole role) const;
    // A fresh device naming the stored preference, or none.
    WJAudioDeviceRef preferredDevice(AudioDeviceRole role);
    // Marks the cache and stores the name (none removes the preference).
    void setPreferredDevice(AudioDeviceRole role, const WJAudioDeviceRef& device);
    // YES without a preference; otherwise whether a device of its name is listed.
    bool isPreferredDeviceAvailable(AudioDeviceRole role);
    WJAudioDeviceRef selectedDevice(AudioDeviceRole role) const;
    // Asks the core to use the device, unless it is none or already selected.
    void selectDevice(AudioDeviceRole role, const WJAudioDeviceRef& device);
    void selectPreferredDevice(AudioDeviceRole role);
    void selectDefaultDevice(AudioDeviceRole role);
    WJAudioDeviceRef defaultDevice(AudioDeviceRole role) const;
    bool autoSelectPreferredDevices();
    void setAutoSelectPreferredDevices(bool on);
    // Asks the core for its three device lists.
    void audioDevices();
    void scaleSpeakerVolume(float scale);

    // A first list makes a new cache; a later one updates the cache, which reports the one
    // device more or less.
    void initialiseCache(AudioDeviceRole role, const Utils::CArray<Msg::CDeviceStatus>& list);
    void updateCache(AudioDeviceRole role, const Utils::CArray<Msg::CDeviceStatus>& list);

    void processAudioEvents(Msg::CBaseMessage* message);

private:
    struct CRows;

    void postAudioDeviceAddedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) override;
    void postAudioDeviceRemovedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) override;

    WJAudioDevicesCache* Cache(AudioDeviceRole role);
    // The three lists of a device message, microphones first, into the caches.
    template <class Lists>
    void TakeLists(const Lists& message, bool initial);
    void SelectionAnswered(AudioDeviceRole role, int status, const Utils::CStringW& name, const Utils::CStringW& uid);

    void processGetAudioDevicesResponse(const Msg::CGetAudioDevicesResponse& response);
    void processSetPlaybackDeviceResponse(const Msg::CSetPlaybackDeviceResponse& response);
    void processSetMicrophoneDeviceResponse(const Msg::CSetMicrophoneDeviceResponse& response);
    void processSetRingerDeviceResponse(const Msg::CSetRingerDeviceResponse& response);
    void processDefaultInputAudioDeviceChangedEvent(const Msg::CDefaultInputAudioDeviceChangedEvent& event);
    void processDefaultOutputAudioDeviceChangedEvent(const Msg::CDefaultOutputAudioDeviceChangedEvent& event);
    void processAudioDeviceStatusEvent(const Msg::CAudioDeviceStatusEvent& event);
    void processDTMFDigitDeliveredEvent(const Msg::CDTMFDigitDeliveredEvent& event);
    void logUnhandledMultiMediaMessage(Msg::CBaseMessage* message);

    ITorvixServiceContext& m_Service;
    std::unique_ptr<WJAudioDevicesCache> m_pCaches[3];
};
