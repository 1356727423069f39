#pragma once
// One list of the computer's audio devices of one role (microphones, speakers or ringer devices):
// its first device is the default, the core marks the selected one, the user's preference marks
// the preferred one, and a new list with one device more or one less is reported to the delegate.
// The service's microphones, speakers and ringers caches are this one class over their role.
// Main thread only, no lock.

#include "useragent/WJAudioDevice.h"

enum class AudioDeviceRole { Microphone, Speaker, Ringer };
inline constexpr AudioDeviceRole kAudioDeviceRoles[] = {AudioDeviceRole::Microphone, AudioDeviceRole::Speaker,
                                                        AudioDeviceRole::Ringer};

// What a cache tells its owner, with the cache's role.
class WJAudioDevicesCacheDelegate {
public:
    virtual ~WJAudioDevicesCacheDelegate() = default;
    virtual void postAudioDeviceAddedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) = 0;
    virtual void postAudioDeviceRemovedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) = 0;
};

class WJAudioDevicesCache {
public:
    // Stores the list and marks its first device the default.
    WJAudioDevicesCache(AudioDeviceRole role, WJAudioDeviceList devices);

    AudioDeviceRole role() const { return m_eRole; }
    const WJAudioDeviceList& audioDevices() const { return m_Devices; }
    // Not owned; the owner outlives the cache or clears it first.
    WJAudioDevicesCacheDelegate* delegate() const { return m_pDelegate; }
    void setDelegate(WJAudioDevicesCacheDelegate* delegate) { m_pDelegate = delegate; }

    // Takes the new list and reports the one device it has more or less than the old one.
    void updateAudioDevices(WJAudioDeviceList devices);
    // Every device of the given one's unique id is selected, every other one not.
    void setSelectedAudioDevice(const WJAudioDeviceRef& device);
    // The first device of the given one's name is preferred, every other one not; none clears all.
    void setPreferredAudioDevice(const WJAudioDeviceRef& device);
    // The default device; none for an empty list.
    WJAudioDeviceRef firstAudioDevice() const;
    void accept(AudioDeviceCacheVisitor& visitor) const;
    // The devices' text forms joined without separator.
    std::string description() const;

    // Reports to the delegate, each after its debug line.
    void postAudioDeviceAddedNotification(const WJAudioDeviceRef& device);
    void postAudioDeviceRemovedNotification(const WJAudioDeviceRef& device);

    // YES when some device of the list has the device's unique id.
    static bool audioDeviceAvailable(const WJAudioDevice& device, const WJAudioDeviceList& list);

private:
    void MarkDefault();
    void CompareAudioDeviceListChanges(const WJAudioDeviceList& previous, const WJAudioDeviceList& current);
    // The first device of the longer list whose unique id the shorter one lacks; none when every
    // one is there (the lists differ only in repeats).
    static WJAudioDeviceRef DifferenceInAudioDevices(const WJAudioDeviceList& longer, const WJAudioDeviceList& shorter);

    const AudioDeviceRole m_eRole;
    WJAudioDeviceList m_Devices;
    WJAudioDevicesCacheDelegate* m_pDelegate = nullptr;
};
