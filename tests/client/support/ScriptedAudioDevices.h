#pragma once
// The user agent's audio devices for the client's tests, as the service keeps them: one list per
// role whose first device is the default, selections by unique id that take effect when the test
// lets the core answer, preferences stored by name, the automatic switch. Every request is noted in
// the shared journal ("ua:select Speaker b", "ua:setPreferred Ringer none", ...); the answers and
// the device changes are posted as the user agent's delegate posts them.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Client/platform/NotificationCenter.h"
#include "useragent/WJAudioDevice.h"
#include "useragent/WJAudioDevicesCache.h"

namespace ClientTest {

class ScriptedAudioDevices {
public:
    using Journal = std::vector<std::string>;
    ScriptedAudioDevices(Journal& journal, Client::NotificationCenter& center) : m_Journal(journal), m_Center(center) {}

    static const char* Name(AudioDeviceRole role)
    {
        static const char* names[] = {"Microphone", "Speaker", "Ringer"};
        return names[static_cast<size_t>(role)];
    }

    bool autoSelect = true;
    // Whether the core confirms a selection (else it refuses it).
    bool confirmSelections = true;

    // A device of the role, appended without any notification (the lists as the core first gives them).
    WJAudioDeviceRef Add(AudioDeviceRole role, const std::string& name, const std::string& uid)
    {
        auto device = std::make_shared<WJAudioDevice>(name, uid);
        Role(role).push_back(device);
        Mark(role);
        return device;
    }
    void SetSelectedNow(AudioDeviceRole role, const std::string& uid)
    {
        for (auto& d : Role(role))
            d->setSelected(d->deviceUID() == uid);
    }
    void StorePreference(AudioDeviceRole role, const std::string& name)
    {
        m_Preferred[Index(role)] = name;
        Mark(role);
    }
    const std::string& StoredPreference(AudioDeviceRole role) const { return m_Preferred[Index(role)]; }

    // The core's lists change: the device arrives or goes, then the changed list is reported.
    WJAudioDeviceRef Plug(AudioDeviceRole role, const std::string& name, const std::string& uid)
    {
        WJAudioDeviceRef device = Add(role, name, uid);
        m_Center.post(std::string("k") + Name(role) + "Added", device);
        m_Center.post("kAudioDeviceListChanged");
        return device;
    }
    void Unplug(AudioDeviceRole role, const std::string& uid)
    {
        auto& list = Role(role);
        for (auto it = list.begin(); it != list.end(); ++it)
            if ((*it)->deviceUID() == uid) {
                WJAudioDeviceRef gone = *it;
                list.erase(it);
                Mark(role);
                m_Center.post(std::string("k") + Name(role) + "Removed", gone);
                m_Center.post("kAudioDeviceListChanged");
                return;
            }
    }
    // The core answers the selection requests sent so far, in order.
    void Answer()
    {
        auto pending = std::move(m_Pending);
        m_Pending.clear();
        for (auto& [role, device] : pending) {
            if (confirmSelections) {
                SetSelectedNow(role, device->deviceUID());
                m_Center.post(std::string("k") + Name(role) + "SelectionChanged", device);
            } else {
                m_Center.post(std::string("k") + Name(role) + "SelectionFailed", device);
            }
        }
    }
    size_t PendingSelections() const { return m_Pending.size(); }

    const std::vector<WJAudioDeviceRef>& Available(AudioDeviceRole role) { return Role(role); }
    bool IsPreferredAvailable(AudioDeviceRole role)
    {
        const std::string& name = m_Preferred[Index(role)];
        if (name.empty())
            return true;
        for (auto& d : Role(role))
            if (d->deviceName() == name)
                return true;
        return false;
    }
    void Select(AudioDeviceRole role, const WJAudioDeviceRef& device)
    {
        if (!device)
            return;
        if (WJAudioDeviceRef now = Selected(role); now && now->deviceUID() == device->deviceUID())
            return;
        Note(std::string("select ") + Name(role) + " " + device->deviceUID());
        m_Pending.emplace_back(role, device);
    }
    WJAudioDeviceRef Selected(AudioDeviceRole role)
    {
        for (auto& d : Role(role))
            if (d->selected())
                return d;
        return nullptr;
    }
    void SelectPreferred(AudioDeviceRole role)
    {
        for (auto& d : Role(role))
            if (d->preferred()) {
                Select(role, d);
                return;
            }
    }
    void SelectDefault(AudioDeviceRole role)
    {
        if (!Role(role).empty())
            Select(role, Role(role).front());
    }
    WJAudioDeviceRef Default(AudioDeviceRole role) { return Role(role).empty() ? nullptr : Role(role).front(); }
    // Stored at once; the change is reported as the configuration's event would report it.
    void SetPreferred(AudioDeviceRole role, const WJAudioDeviceRef& device)
    {
        Note(std::string("setPreferred ") + Name(role) + " " + (device ? device->deviceName() : "none"));
        StorePreference(role, device ? device->deviceName() : "");
        m_Center.post(std::string("k") + Name(role) + "PreferenceChanged", Preferred(role));
    }
    WJAudioDeviceRef Preferred(AudioDeviceRole role)
    {
        const std::string& name = m_Preferred[Index(role)];
        if (name.empty())
            return nullptr;
        auto device = std::make_shared<WJAudioDevice>(name, "");
        device->setPreferred(true);
        return device;
    }
    void SetAutoSelect(bool on)
    {
        Note(std::string("setAutoSelect ") + (on ? "1" : "0"));
        autoSelect = on;
        m_Center.post("kAutoSelectPreferredDeviceChanged", {}, {{"kAutoSelectPreferredDevice", on}});
    }

private:
    static size_t Index(AudioDeviceRole role) { return static_cast<size_t>(role); }
    std::vector<WJAudioDeviceRef>& Role(AudioDeviceRole role) { return m_Lists[Index(role)]; }
    void Mark(AudioDeviceRole role)
    {
        auto& list = Role(role);
        bool preferredSeen = false;
        for (size_t i = 0; i < list.size(); ++i) {
            list[i]->setDefault(i == 0);
            const bool preferred = !preferredSeen && !m_Preferred[Index(role)].empty() &&
                                   list[i]->deviceName() == m_Preferred[Index(role)];
            list[i]->setPreferred(preferred);
            preferredSeen = preferredSeen || preferred;
        }
    }
    void Note(const std::string& what) { m_Journal.push_back("ua:" + what); }

    Journal& m_Journal;
    Client::NotificationCenter& m_Center;
    std::array<std::vector<WJAudioDeviceRef>, 3> m_Lists;
    std::array<std::string, 3> m_Preferred;
    std::vector<std::pair<AudioDeviceRole, WJAudioDeviceRef>> m_Pending;
};

} // namespace ClientTest
