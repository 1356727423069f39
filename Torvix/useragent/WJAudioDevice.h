#pragma once
// The computer's audio devices as the interface sees them: one WJAudioDevice per device of the
// core's lists, the translator that makes them from the core's records, and the visitors that walk
// a device cache. Main thread only.

#include <string>

#include "core/Array.h"
#include "message/catalogue/Media.h"
#include "useragent/UserAgentTypes.h"

class WJAudioDevice {
public:
    // Every flag NO.
    WJAudioDevice(std::string deviceName, std::string deviceUID);
    // From the core's record: its name, unique id and selection; neither preferred nor default.
    static WJAudioDeviceRef audioDeviceWithCDeviceStatus(const Msg::CDeviceStatus& status);

    const std::string& deviceName() const { return m_sName; }
    const std::string& deviceUID() const { return m_sUID; }
    bool selected() const { return m_bSelected; }
    void setSelected(bool selected) { m_bSelected = selected; }
    bool preferred() const { return m_bPreferred; }
    void setPreferred(bool preferred) { m_bPreferred = preferred; }
    bool isDefault() const { return m_bDefault; }
    void setDefault(bool isDefault) { m_bDefault = isDefault; }

    // Same name and same unique id.
    bool isEqualToAudioDevice(const WJAudioDevice* other) const;
    // Same name: preferences name a device by its name.
    bool isEqualToPreferredAudioDevice(const WJAudioDevice* other) const;
    // Same unique id: selection and list changes go by it.
    bool isEqualToAvailableAudioDevice(const WJAudioDevice* other) const;

    std::string description() const;

private:
    const std::string m_sName;
    const std::string m_sUID;
    bool m_bSelected = false;
    bool m_bPreferred = false;
    bool m_bDefault = false;
};

class WJAudioDeviceTranslator {
public:
    // One device per record, in order; the first of the preferred device's name is marked
    // preferred (none marks none).
    static WJAudioDeviceList translate(const Utils::CArray<Msg::CDeviceStatus>& statuses,
                                       const WJAudioDeviceRef& preferred = nullptr);
};

// A walk over a cache's devices in list order, ended when shouldStop answers YES.
class AudioDeviceCacheVisitor {
public:
    virtual ~AudioDeviceCacheVisitor() = default;
    virtual void visitDevice(const WJAudioDeviceRef& device) = 0;
    virtual bool shouldStop() const = 0;
};

class AbstractAudioDeviceVisitor : public AudioDeviceCacheVisitor {
public:
    void visitDevice(const WJAudioDeviceRef&) override {}
    bool shouldStop() const override { return m_bShouldStop; }
    void setShouldStop(bool stop) { m_bShouldStop = stop; }

private:
    bool m_bShouldStop = false;
};

// The first device marked preferred.
class PreferredAudioDeviceVisitor : public AbstractAudioDeviceVisitor {
public:
    void visitDevice(const WJAudioDeviceRef& device) override;
    const WJAudioDeviceRef& preferredAudioDevice() const { return m_pDevice; }

private:
    WJAudioDeviceRef m_pDevice;
};

// The first device marked selected.
class SelectedAudioDeviceVisitor : public AbstractAudioDeviceVisitor {
public:
    void visitDevice(const WJAudioDeviceRef& device) override;
    const WJAudioDeviceRef& selectedAudioDevice() const { return m_pDevice; }

private:
    WJAudioDeviceRef m_pDevice;
};

// Whether a device of the preferred device's name is listed.
class IsPreferredAudioDeviceAvailableVisitor : public AbstractAudioDeviceVisitor {
public:
    explicit IsPreferredAudioDeviceAvailableVisitor(WJAudioDeviceRef preferred) : m_pPreferred(std::move(preferred)) {}
    void visitDevice(const WJAudioDeviceRef& device) override;
    bool audioDeviceIsAvailable() const { return m_bAvailable; }

private:
    const WJAudioDeviceRef m_pPreferred;
    bool m_bAvailable = false;
};
