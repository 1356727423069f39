/*
 * Builds device objects from the core's status records, compares them and answers questions about
 * a list through visitors. The translator makes each device through the factory and marks at most
 * one as preferred. The visitors are handed devices one at a time; on a match they record the
 * result and raise the stop flag, which the walking code has to check between visits.
 */
#include "useragent/WJAudioDevice.h"


#include "useragent/StringExtensions.h"

WJAudioDevice::WJAudioDevice(std::string deviceName, std::string deviceUID)
    : m_sName(std::move(deviceName)), m_sUID(std::move(deviceUID))
{
}

WJAudioDeviceRef WJAudioDevice::audioDeviceWithCDeviceStatus(const Msg::CDeviceStatus& status)
{
    auto device = std::make_shared<WJAudioDevice>(CString::stringWithSCString(status.name),
                                                  CString::stringWithSCString(status.deviceUId));
    device->setSelected(status.selected);
    return device;
}

// All three comparisons accept null and answer false for it, so callers can pass the raw pointer
// of an empty reference.
bool WJAudioDevice::isEqualToAudioDevice(const WJAudioDevice* other) const
{
    return other != nullptr && m_sName == other->m_sName && m_sUID == other->m_sUID;
}

bool WJAudioDevice::isEqualToPreferredAudioDevice(const WJAudioDevice* other) const
{
    return other != nullptr && m_sName == other->m_sName;
}

bool WJAudioDevice::isEqualToAvailableAudioDevice(const WJAudioDevice* other) const
{
    return other != nullptr && m_sUID == other->m_sUID;
}

std::string WJAudioDevice::description() const
{
    return "{Device name=\"" + m_sName + "\", UID=\"" + m_sUID + "\", Selected=\"" + (m_bSelected ? "1" : "0") +
           "\", Preferred=\"" + (m_bPreferred ? "1" : "0") + "\", Default=\"" + (m_bDefault ? "1" : "0") + "\"}";
}

WJAudioDeviceList WJAudioDeviceTranslator::translate(const Utils::CArray<Msg::CDeviceStatus>& statuses,
                                                     const WJAudioDeviceRef& preferred)
{
    // The list's lock is held until return, so the size and the records are read under one lock.
    Utils::CSyncAutoLock guard(statuses.Lock());
    WJAudioDeviceList devices;
    devices.reserve(statuses.GetSize());
    bool marked = false;
    for (unsigned int i = 0; i < statuses.GetSize(); ++i) {
        WJAudioDeviceRef device = WJAudioDevice::audioDeviceWithCDeviceStatus(statuses[i]);
        // Once one device is marked, later ones of the same name are skipped: with two devices
        // called "USB" and "USB" preferred, only the first gets the flag.
        if (!marked && device->isEqualToPreferredAudioDevice(preferred.get())) {
            device->setPreferred(true);
            marked = true;
        }
        devices.push_back(std::move(device));
    }
    return devices;
}

void PreferredAudioDeviceVisitor::visitDevice(const WJAudioDeviceRef& device)
{
    // A visit after the stop would replace the stored device with a later match, so it is the stop
    // that makes the result the first one.
    if (device && device->preferred()) {
        m_pDevice = device;
        setShouldStop(true);
    }
}

void SelectedAudioDeviceVisitor::visitDevice(const WJAudioDeviceRef& device)
{
    if (device && device->selected()) {
        m_pDevice = device;
        setShouldStop(true);
    }
}

void IsPreferredAudioDeviceAvailableVisitor::visitDevice(const WJAudioDeviceRef& device)
{
    if (device && device->isEqualToPreferredAudioDevice(m_pPreferred.get())) {
        m_bAvailable = true;
        setShouldStop(true);
    }
}
