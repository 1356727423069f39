#include "adaptor/audio/AudioDevices.h"

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace Media {

CAudioDevicesList::CAudioDevicesList(Utils::CArray<CAudioDevice>& devices, bool inputList)
{
    SetDevices(devices, inputList);
}

void CAudioDevicesList::SetDevices(Utils::CArray<CAudioDevice>& devices, bool inputList)
{
    Utils::CArray<CAudioDevice>::operator=(devices);
    m_bInputList = inputList;
}

unsigned int CAudioDevicesList::GetDevicesCount() const { return GetSize(); }

template <class Predicate>
int CAudioDevicesList::FindFirst(Predicate accept) const
{
    for (unsigned int i = 0; i < GetSize(); ++i) {
        Utils::CSyncAutoLock guard(Lock());
        if (i < GetSize() && accept((*this)[i]))
            return static_cast<int>(i);
    }
    return -1;
}

Utils::CStringW CAudioDevicesList::GetDeviceNameAtIndex(unsigned int index) const
{
    Utils::CSyncAutoLock guard(Lock());
    return index < GetSize() ? (*this)[index].m_strDeviceName : Utils::CStringW(L"");
}

Utils::CStringW CAudioDevicesList::GetDeviceUIDAtIndex(unsigned int index) const
{
    Utils::CSyncAutoLock guard(Lock());
    return index < GetSize() ? (*this)[index].m_strDeviceUID : Utils::CStringW(L"");
}

int CAudioDevicesList::GetDeviceIndexByName(Utils::CStringW name) const
{
    if (name.IsEmpty())
        return -1;
    return FindFirst([&](const CAudioDevice& d) { return d.m_strDeviceName == name; });
}

int CAudioDevicesList::GetDeviceIndexByUID(Utils::CStringW uid) const
{
    if (uid.IsEmpty())
        return -1;
    return FindFirst([&](const CAudioDevice& d) { return d.m_strDeviceUID == uid; });
}

int CAudioDevicesList::GetDeviceIndexByNameAndUID(Utils::CStringW name, Utils::CStringW uid) const
{
    if (name.IsEmpty() || uid.IsEmpty())
        return -1;
    return FindFirst([&](const CAudioDevice& d) { return d.m_strDeviceName == name && d.m_strDeviceUID == uid; });
}

int CAudioDevicesList::GetDevicesCountByName(Utils::CStringW name) const
{
    if (name.IsEmpty())
        return 0;
    Utils::CSyncAutoLock guard(Lock());
    int count = 0;
    for (unsigned int i = 0; i < GetSize(); ++i)
        count += (*this)[i].m_strDeviceName == name ? 1 : 0;
    return count;
}

bool CAudioDevicesList::DoesDeviceExistsAtIndex(Utils::CStringW name, unsigned int index) const
{
    if (name.IsEmpty())
        return false;
    Utils::CSyncAutoLock guard(Lock());
    return index < GetSize() && (*this)[index].m_strDeviceName == name;
}

bool CAudioDevicesList::SetSelectedDeviceWithName(Utils::CStringW name)
{
    Utils::CSyncAutoLock guard(Lock());
    const int index = GetDeviceIndexByName(name);
    if (index < 0)
        return false;
    (*this)[static_cast<unsigned int>(index)].m_bSelected = true;
    return true;
}

bool CAudioDevicesList::SetSelectedDeviceWithUID(Utils::CStringW uid)
{
    Utils::CSyncAutoLock guard(Lock());
    const int index = GetDeviceIndexByUID(uid);
    if (index < 0)
        return false;
    (*this)[static_cast<unsigned int>(index)].m_bSelected = true;
    return true;
}

bool CAudioDevicesList::SetSelectedDeviceNameAndUID(Utils::CStringW name, Utils::CStringW uid)
{
    Utils::CSyncAutoLock guard(Lock());
    const int index = GetDeviceIndexByNameAndUID(name, uid);
    if (index < 0)
        return false;
    (*this)[static_cast<unsigned int>(index)].m_bSelected = true;
    return true;
}

int CAudioDevicesList::GetSelectedDeviceIndex() const
{
    return FindFirst([](const CAudioDevice& d) { return d.m_bSelected; });
}

Utils::CStringW CAudioDevicesList::GetSelectedDeviceName() const
{
    Utils::CSyncAutoLock guard(Lock());
    const int index = GetSelectedDeviceIndex();
    return index < 0 ? Utils::CStringW(L"") : (*this)[static_cast<unsigned int>(index)].m_strDeviceName;
}

Utils::CStringW CAudioDevicesList::GetSelectedDeviceUID() const
{
    Utils::CSyncAutoLock guard(Lock());
    const int index = GetSelectedDeviceIndex();
    return index < 0 ? Utils::CStringW(L"") : (*this)[static_cast<unsigned int>(index)].m_strDeviceUID;
}

Utils::CStringW CAudioDevicesList::GetDefaultDeviceName() const { return GetDeviceNameAtIndex(0); }

Utils::CStringW CAudioDevicesList::GetDefaultDeviceUID() const { return GetDeviceUIDAtIndex(0); }

void CAudioDevicesList::ClearDevices() { RemoveAll(); }

namespace {

Utils::CStringW Read(int id)
{
    Utils::CStringW value;
    if (Config::CConfigurationManager::Instance()->GetParameter(id, value, true) != 0)
        value = L"";
    return value;
}

void Write(int nameId, int uidId, const CAudioDevice& device)
{
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    config->SetParameter(nameId, device.m_strDeviceName);
    config->SetParameter(uidId, device.m_strDeviceUID);
}

} // namespace

Utils::CStringW CAudioConfig::GetSelectedPlaybackDeviceName() { return Read(Config::eOutputDeviceName); }
Utils::CStringW CAudioConfig::GetSelectedPlaybackDeviceUID() { return Read(Config::eOutputDeviceUID); }
void CAudioConfig::SetSelectedPlaybackDevice(CAudioDevice device)
{
    Write(Config::eOutputDeviceName, Config::eOutputDeviceUID, device);
}
Utils::CStringW CAudioConfig::GetSelectedRingerDeviceName() { return Read(Config::eRingerDeviceName); }
Utils::CStringW CAudioConfig::GetSelectedRingerDeviceUID() { return Read(Config::eRingerDeviceUID); }
void CAudioConfig::SetSelectedRingerDevice(CAudioDevice device)
{
    Write(Config::eRingerDeviceName, Config::eRingerDeviceUID, device);
}
Utils::CStringW CAudioConfig::GetSelectedMicrophoneDeviceName() { return Read(Config::eInputDeviceName); }
Utils::CStringW CAudioConfig::GetSelectedMicrophoneDeviceUID() { return Read(Config::eInputDeviceUID); }
void CAudioConfig::SetSelectedMicrophoneDevice(CAudioDevice device)
{
    Write(Config::eInputDeviceName, Config::eInputDeviceUID, device);
}

} // namespace Media
