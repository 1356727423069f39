#include "useragent/VideoAdaptor/VideoHelper.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "core/Logger.h"
#include "external/mediaengine/V4l2Capture.h"
#include "external/mediaengine/VideoCapture.h"
#include "manager/message/CoreMsgManager.h"
#include "message/catalogue/Media.h"
#include "useragent/StringExtensions.h"

namespace Media {

namespace {

constexpr int kVideo = 59; // VIDEO

constexpr CVideoHelper::Size kPresets[] = {{1280, 720}, {960, 540}, {640, 480}, {352, 288}, {320, 240}};

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

int OnDevice(sd_device_monitor*, sd_device* device, void*)
{
    sd_device_action_t action = _SD_DEVICE_ACTION_INVALID;
    if (sd_device_get_action(device, &action) < 0)
        return 0;
    const int change = CVideoHelper::ChangeForAction(static_cast<int>(action));
    if (change != 0)
        CVideoHelper::ReportChange(change);
    return 0;
}

int OnWake(sd_event_source* source, int, uint32_t, void*)
{
    return sd_event_exit(sd_event_source_get_event(source), 0);
}

} // namespace

CVideoHelper::CVideoHelper() : CVideoHelper(&CVideoHelper::EngineCameraSizes, true) {}

CVideoHelper::CVideoHelper(SizeQuery query, bool monitor) : m_query(std::move(query))
{
    if (monitor)
        StartMonitor();
}

CVideoHelper::~CVideoHelper() { StopMonitor(); }

int CVideoHelper::ChangeForAction(int action)
{
    switch (static_cast<sd_device_action_t>(action)) {
    case SD_DEVICE_ADD:
        return Msg::eDEVICE_CHANGE_ADDED;
    case SD_DEVICE_REMOVE:
        return Msg::eDEVICE_CHANGE_REMOVE;
    default:
        return 0; // change, move, bind and the like leave the camera list as it was
    }
}

void CVideoHelper::ReportChange(int change)
{
    Msg::CCaptureDeviceChangeEvent event;
    event.typeOfChange = static_cast<Msg::etDEVICE_CHANGE>(change);
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

std::vector<CVideoHelper::Size> CVideoHelper::EngineCameraSizes(const std::string& name)
{
    for (const auto& device : mediaengine::EnumerateCaptureDevices()) {
        if (device.name != name)
            continue;
        if (device.uniqueId == mediaengine::kTestPatternId)
            return {kPresets[0]};
        std::vector<Size> sizes;
        for (const auto& s : mediaengine::V4l2FrameSizes(device.uniqueId))
            sizes.push_back({s.width, s.height});
        return sizes;
    }
    return {};
}

std::pair<float, float> CVideoHelper::MaxSupportedResolutionForCamera(const Utils::CStringW& name) const
{
    if (!m_query)
        return {0.0f, 0.0f};
    const std::vector<Size> sizes = m_query(CString::stringWithSCString(name));
    // A preset is reached when the camera delivers at least that picture: the engine scales down.
    for (const Size& preset : kPresets)
        for (const Size& s : sizes)
            if (s.width >= preset.width && s.height >= preset.height)
                return {static_cast<float>(preset.width), static_cast<float>(preset.height)};
    return {0.0f, 0.0f};
}

void CVideoHelper::StartMonitor()
{
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        // Not monitoring: the outcome is left without a value, which IsMonitoring reads as no.
        const int error = -errno;
        Log().Warning(kVideo, L"CVideoHelper: no camera notifications (%ls: %d)\n", L"event loop", error);
        return;
    }
    m_wakeFd = wake;
    // The loop and the monitor are made on the monitor's own thread, which alone uses them: the
    // start does not wait for udev. A wake written before the loop runs stays in the counter.
    std::promise<bool> ready;
    m_monitoring = ready.get_future().share();
    m_monitorThread = std::thread([wake, ready = std::move(ready)]() mutable {
        sd_event* loop = nullptr;
        sd_device_monitor* monitor = nullptr;
        auto fail = [&](const wchar_t* what, int error) {
            Log().Warning(kVideo, L"CVideoHelper: no camera notifications (%ls: %d)\n", what, error);
            if (monitor != nullptr)
                sd_device_monitor_unref(monitor);
            if (loop != nullptr)
                sd_event_unref(loop);
            ready.set_value(false);
        };
        int r = sd_event_new(&loop);
        if (r < 0)
            return fail(L"event loop", r);
        if ((r = sd_event_add_io(loop, nullptr, wake, EPOLLIN, &OnWake, nullptr)) < 0)
            return fail(L"wake source", r);
        if ((r = sd_device_monitor_new(&monitor)) < 0)
            return fail(L"udev monitor", r);
        if ((r = sd_device_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr)) < 0 ||
            (r = sd_device_monitor_attach_event(monitor, loop)) < 0 ||
            (r = sd_device_monitor_start(monitor, &OnDevice, nullptr)) < 0)
            return fail(L"udev filter", r);
        ready.set_value(true);
        sd_event_loop(loop);
        sd_device_monitor_unref(monitor);
        sd_event_unref(loop);
    });
}

bool CVideoHelper::IsMonitoring() const { return m_monitoring.valid() && m_monitoring.get(); }

void CVideoHelper::StopMonitor()
{
    if (!m_monitorThread.joinable())
        return;
    const uint64_t one = 1;
    if (write(m_wakeFd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
        Log().Warning(kVideo, L"CVideoHelper: cannot wake the camera monitor\n");
    m_monitorThread.join();
    close(m_wakeFd);
    m_wakeFd = -1;
}

} // namespace Media
