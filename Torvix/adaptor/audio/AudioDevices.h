#pragma once
// Audio devices as name and unique identifier, the adaptor's list of one direction with its
// lookups, the selected devices kept in the configuration, and the audio-processing settings.

#include <cstdint>

#include "core/Array.h"
#include "core/StringW.h"

namespace Media {

class CAudioDevice {
public:
    CAudioDevice() = default;
    CAudioDevice(const Utils::CStringW& name, const Utils::CStringW& uid) : m_strDeviceName(name), m_strDeviceUID(uid) {}
    CAudioDevice(const CAudioDevice& other) = default;
    CAudioDevice& operator=(const CAudioDevice& other) = default;
    ~CAudioDevice() = default;
    bool operator==(const CAudioDevice& other) const
    {
        return m_strDeviceName == other.m_strDeviceName && m_strDeviceUID == other.m_strDeviceUID &&
               m_bSelected == other.m_bSelected;
    }

    Utils::CStringW m_strDeviceName;
    Utils::CStringW m_strDeviceUID;
    bool m_bSelected = false;
};

// Lookups walk from position 0 and stop at the first match; each index is checked against the
// count of the moment, since another thread may refresh the list between two calls.
class CAudioDevicesList : public Utils::CArray<CAudioDevice> {
public:
    CAudioDevicesList() = default;
    CAudioDevicesList(Utils::CArray<CAudioDevice>& devices, bool inputList);

    void SetDevices(Utils::CArray<CAudioDevice>& devices, bool inputList);
    unsigned int GetDevicesCount() const;
    Utils::CStringW GetDeviceNameAtIndex(unsigned int index) const;
    Utils::CStringW GetDeviceUIDAtIndex(unsigned int index) const;
    int GetDeviceIndexByName(Utils::CStringW name) const;
    int GetDeviceIndexByUID(Utils::CStringW uid) const;
    int GetDeviceIndexByNameAndUID(Utils::CStringW name, Utils::CStringW uid) const;
    int GetDevicesCountByName(Utils::CStringW name) const;
    bool DoesDeviceExistsAtIndex(Utils::CStringW name, unsigned int index) const;
    bool SetSelectedDeviceWithName(Utils::CStringW name);
    bool SetSelectedDeviceWithUID(Utils::CStringW uid);
    bool SetSelectedDeviceNameAndUID(Utils::CStringW name, Utils::CStringW uid);
    Utils::CStringW GetSelectedDeviceName() const;
    int GetSelectedDeviceIndex() const;
    Utils::CStringW GetSelectedDeviceUID() const;
    Utils::CStringW GetDefaultDeviceName() const;
    int GetDefaultDeviceIndex() const { return 0; }
    Utils::CStringW GetDefaultDeviceUID() const;
    void ClearDevices();
    void GetDevicesList() {}
    void ClearDevicesList() {}
    bool IsInputList() const { return m_bInputList; }

private:
    // Index of the first device that the predicate accepts, or -1.
    template <class Predicate>
    int FindFirst(Predicate accept) const;

    bool m_bInputList = false;
};

// The selected devices as the configuration stores them across restarts.
class CAudioConfig {
public:
    Utils::CStringW GetSelectedPlaybackDeviceName();
    Utils::CStringW GetSelectedPlaybackDeviceUID();
    void SetSelectedPlaybackDevice(CAudioDevice device);
    Utils::CStringW GetSelectedRingerDeviceName();
    Utils::CStringW GetSelectedRingerDeviceUID();
    void SetSelectedRingerDevice(CAudioDevice device);
    Utils::CStringW GetSelectedMicrophoneDeviceName();
    Utils::CStringW GetSelectedMicrophoneDeviceUID();
    void SetSelectedMicrophoneDevice(CAudioDevice device);
};

// The engine's gain-control configuration: target level (dBOv), digital compression gain (dB),
// limiter.
struct CAgcConfig {
    uint16_t targetLeveldBOv = 3;
    uint16_t digitalCompressionGaindB = 9;
    bool limiterEnable = true;
};

// Audio-processing settings; the modes are the engine's own numbers, passed through.
class CAudioSettings {
public:
    bool m_bAGCEnabled = true;
    int m_nAGCMode = 1;
    CAgcConfig m_AGCConfig;
    int m_nPlayoutMode = 0;
    int m_nBackgroundNoiseMode = 0;
    bool m_bVADEnabled = true;
    bool m_bSilenceSuppressionDisabled = false;
    int m_nVADMode = 0;
    bool m_bCallNSEnabled = true;
    int m_nCallNSMode = 1;
    bool m_bConfNSEnabled = true;
    int m_nConfNSMode = 2;
    bool m_bBWEEnabled = true;
    bool m_bCallECEnabled = true;
    int m_nCallECMode = 1;
    bool m_bConfECEnabled = true;
    int m_nConfECMode = 2;
    bool m_bRxNSEnabled = false;
    int m_nRxNSMode = 0;
    bool m_bRxAGCEnabled = false;
    int m_nRxAGCMode = 0;
    CAgcConfig m_RxAGCConfig;
    int m_nMinPlayoutDelayMs = 0;
};

} // namespace Media
