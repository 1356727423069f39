/*
 * Holds one role's device list, keeps its selected, preferred and default flags, and reports when
 * the list grows or shrinks. An update swaps in the new list, marks its first device as default
 * and then compares it with the old one by unique id. A difference found is logged under the
 * role's own tag and passed to the delegate, if one is set. Lookups over the list go through a
 * visitor, which can end the walk early.
 */
#include "useragent/WJAudioDevicesCache.h"

#include "useragent/WJCoreLogger.h"

namespace {

struct RoleRow {
    AudioDeviceRole role;
    const char* noun;            // in the log lines
    const char* addedTag;        // method tags of the log lines
    const char* removedTag;
};

constexpr RoleRow kRoles[] = {
    {AudioDeviceRole::Microphone, "Microphone", "-[MicrophonesCache postAudioDeviceAddedNotification:]",
     "-[MicrophonesCache postAudioDeviceRemovedNotification:]"},
    {AudioDeviceRole::Speaker, "Speaker", "-[SpeakersCache postAudioDeviceAddedNotification:]",
     "-[SpeakersCache postAudioDeviceRemovedNotification:]"},
    {AudioDeviceRole::Ringer, "Ringer", "-[RingersCache postAudioDeviceAddedNotification:]",
     "-[RingersCache postAudioDeviceRemovedNotification:]"},
};

// A role without a row falls back to the first one, so its log lines would read as Microphone.
const RoleRow& Row(AudioDeviceRole role)
{
    for (const RoleRow& row : kRoles)
        if (row.role == role)
            return row;
    return kRoles[0];
}

std::string Text(const WJAudioDeviceRef& device)
{
    return device ? device->description() : std::string("(null)");
}

} // namespace

// The first list is taken without a comparison, so the devices present at construction are not
// announced.
WJAudioDevicesCache::WJAudioDevicesCache(AudioDeviceRole role, WJAudioDeviceList devices)
    : m_eRole(role), m_Devices(std::move(devices))
{
    MarkDefault();
}

// Default simply means first in the list. The flag is set on the shared device object, so other
// holders of that object see it too.
void WJAudioDevicesCache::MarkDefault()
{
    if (!m_Devices.empty() && m_Devices.front())
        m_Devices.front()->setDefault(true);
}

void WJAudioDevicesCache::updateAudioDevices(WJAudioDeviceList devices)
{
    // The old list is moved aside before the new one replaces it, because the comparison needs
    // both. It runs last, so a delegate called from it finds the new list and its default flag
    // already in place.
    WJAudioDeviceList previous = std::move(m_Devices);
    m_Devices = std::move(devices);
    MarkDefault();
    CompareAudioDeviceListChanges(previous, m_Devices);
}

void WJAudioDevicesCache::CompareAudioDeviceListChanges(const WJAudioDeviceList& previous,
                                                        const WJAudioDeviceList& current)
{
    // Only a list one longer or shorter is a change worth telling, and only its first new or
    // missing device is told; exchanged devices in a list of the same length go unreported.
    if (previous.size() == current.size())
        return;
    if (previous.size() > current.size()) {
        if (WJAudioDeviceRef removed = DifferenceInAudioDevices(previous, current))
            postAudioDeviceRemovedNotification(removed);
        return;
    }
    // A longer list whose devices were all there before (the same device listed twice) holds no
    // new device: there is nothing to report.
    if (WJAudioDeviceRef added = DifferenceInAudioDevices(current, previous))
        postAudioDeviceAddedNotification(added);
}

// Matches by unique id, so a renamed device is not a difference. Going from A, B to A, C, D
// returns C alone: D and the loss of B stay unreported. The returned reference keeps a removed
// device alive while it is being announced.
WJAudioDeviceRef WJAudioDevicesCache::DifferenceInAudioDevices(const WJAudioDeviceList& longer,
                                                               const WJAudioDeviceList& shorter)
{
    for (const WJAudioDeviceRef& device : longer)
        if (device && !audioDeviceAvailable(*device, shorter))
            return device;
    return nullptr;
}

bool WJAudioDevicesCache::audioDeviceAvailable(const WJAudioDevice& device, const WJAudioDeviceList& list)
{
    for (const WJAudioDeviceRef& listed : list)
        if (listed && listed->isEqualToAvailableAudioDevice(&device))
            return true;
    return false;
}

// Each listed device is rewritten, which clears the earlier selection in the same pass. A null
// device or an id not in the list leaves nothing selected.
void WJAudioDevicesCache::setSelectedAudioDevice(const WJAudioDeviceRef& device)
{
    for (const WJAudioDeviceRef& listed : m_Devices)
        if (listed)
            listed->setSelected(listed->isEqualToAvailableAudioDevice(device.get()));
}

void WJAudioDevicesCache::setPreferredAudioDevice(const WJAudioDeviceRef& device)
{
    bool marked = false;
    for (const WJAudioDeviceRef& listed : m_Devices) {
        if (!listed)
            continue;
        // After the first match this is false for the rest, so later devices of the same name lose
        // any old flag. A null device matches nothing and clears the preference.
        const bool preferred = !marked && listed->isEqualToPreferredAudioDevice(device.get());
        listed->setPreferred(preferred);
        marked = marked || preferred;
    }
}

WJAudioDeviceRef WJAudioDevicesCache::firstAudioDevice() const
{
    return m_Devices.empty() ? nullptr : m_Devices.front();
}

void WJAudioDevicesCache::accept(AudioDeviceCacheVisitor& visitor) const
{
    for (const WJAudioDeviceRef& device : m_Devices) {
        // Null entries are passed on as well, so a visitor has to check the reference. The stop is
        // asked for only after a visit, so a visitor that is already stopped still receives the
        // first device.
        visitor.visitDevice(device);
        if (visitor.shouldStop())
            break;
    }
}

std::string WJAudioDevicesCache::description() const
{
    std::string text;
    for (const WJAudioDeviceRef& device : m_Devices)
        if (device)
            text += device->description();
    return text;
}

void WJAudioDevicesCache::postAudioDeviceAddedNotification(const WJAudioDeviceRef& device)
{
    const RoleRow& row = Row(m_eRole);
    WJCoreLogger::logDebugInMethod(row.addedTag, "%s added %s\n", row.noun, Text(device).c_str());
    if (m_pDelegate != nullptr)
        m_pDelegate->postAudioDeviceAddedNotification(m_eRole, device);
}

void WJAudioDevicesCache::postAudioDeviceRemovedNotification(const WJAudioDeviceRef& device)
{
    const RoleRow& row = Row(m_eRole);
    WJCoreLogger::logDebugInMethod(row.removedTag, "%s removed %s\n", row.noun, Text(device).c_str());
    if (m_pDelegate != nullptr)
        m_pDelegate->postAudioDeviceRemovedNotification(m_eRole, device);
}
