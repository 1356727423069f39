#include "useragent/VideoAdaptor/VideoHelper.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include "core/Logger.h"
#include "external/mediaengine/V4l2Capture.h"
#include "external/mediaengine/VideoCapture.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Media.h"
#include "useragent/StringExtensions.h"

namespace Media {

namespace {

constexpr int kVideo = 59; // VIDEO

constexpr CVideoHelper::Size kPresets[] = {{1280, 720}, {960, 540}, {640, 480}, {352, 288}, {320, 240}};

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

} // namespace

CVideoHelper::CVideoHelper() : CVideoHelper(&CVideoHelper::EngineCameraSizes, true) {}

CVideoHelper::CVideoHelper(SizeQuery query, bool monitor) : m_query(std::move(query))
{
    if (monitor)
        StartMonitor();
}

CVideoHelper::~CVideoHelper() { StopMonitor(); }

int CVideoHelper::ChangeForAction(const char* action)
{
    if (action == nullptr)
        return 0;
    if (std::strcmp(action, "add") == 0)
        return Msg::eDEVICE_CHANGE_ADDED;
    if (std::strcmp(action, "remove") == 0)
        return Msg::eDEVICE_CHANGE_REMOVE;
    return 0; // change, move, bind and the like leave the camera list as it was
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
    // The udev context and monitor are made on the monitor's own thread, which alone uses them: the
    // start does not wait for udev. A wake written before its wait begins stays in the counter.
    std::promise<bool> ready;
    m_monitoring = ready.get_future().share();
    m_monitorThread = std::thread([wake, ready = std::move(ready)]() mutable {
        udev* context = udev_new();
        udev_monitor* monitor = nullptr;
        auto fail = [&](const wchar_t* what) {
            const int error = -errno;
            Log().Warning(kVideo, L"CVideoHelper: no camera notifications (%ls: %d)\n", what, error);
            if (monitor != nullptr)
                udev_monitor_unref(monitor);
            if (context != nullptr)
                udev_unref(context);
            ready.set_value(false);
        };
        if (context == nullptr)
            return fail(L"udev");
        // The "udev" source sends a device once its rules have run, its node's access rights set.
        if ((monitor = udev_monitor_new_from_netlink(context, "udev")) == nullptr)
            return fail(L"udev monitor");
        if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0)
            return fail(L"udev filter");
        ready.set_value(true);
        pollfd sources[] = {{wake, POLLIN, 0}, {udev_monitor_get_fd(monitor), POLLIN, 0}};
        for (;;) {
            if (poll(sources, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                Log().Warning(kVideo, L"CVideoHelper: camera notifications end (poll: %d)\n", -errno);
                break;
            }
            if (sources[0].revents != 0 || (sources[1].revents & POLLNVAL) != 0)
                break;
            if (sources[1].revents == 0)
                continue;
            // The socket does not block: each device that is there, then back to the wait.
            while (udev_device* device = udev_monitor_receive_device(monitor)) {
                const int change = ChangeForAction(udev_device_get_action(device));
                udev_device_unref(device);
                if (change != 0)
                    ReportChange(change);
            }
        }
        udev_monitor_unref(monitor);
        udev_unref(context);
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
