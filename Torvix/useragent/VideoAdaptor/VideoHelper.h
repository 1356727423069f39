#pragma once
// What the video engine does not do for the adaptor: it turns cameras plugged in or removed (udev's
// video4linux devices) into bus events for the video manager, and tells the largest of five
// standard capture sizes that a named camera can deliver. The size query runs on its caller's
// thread (Linux sets no thread rule for it); the device monitor runs a thread of its own.

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/StringW.h"

namespace Media {

class CVideoHelper {
public:
    struct Size {
        int width;
        int height;
    };
    // The sizes a camera (by display name) can deliver; empty when it is unknown.
    using SizeQuery = std::function<std::vector<Size>(const std::string& name)>;

    // Watches udev for cameras (a machine without udev or cameras only reports none) and answers
    // the size query from V4L2.
    CVideoHelper();
    // For tests: another size source, and the device monitor only when asked for.
    CVideoHelper(SizeQuery query, bool monitor);
    ~CVideoHelper();
    CVideoHelper(const CVideoHelper&) = delete;
    CVideoHelper& operator=(const CVideoHelper&) = delete;

    // Width and height of the first preset (1280x720, 960x540, 640x480, 352x288, 320x240) the
    // camera reaches; 0.0 by 0.0 when none or the camera is unknown.
    std::pair<float, float> MaxSupportedResolutionForCamera(const Utils::CStringW& name) const;
    // Whether udev reports cameras to this helper; waits for the monitor thread's set-up.
    bool IsMonitoring() const;

    // The bus change of a udev action ("add", "remove", ...): 1 added, 2 removed, 0 none.
    static int ChangeForAction(const char* action);
    // Posts the capture-device change event (1 added, 2 removed) to every listener.
    static void ReportChange(int change);
    // The sizes V4L2 offers for a camera found by its display name; the test-pattern camera
    // draws any size and so reaches every preset.
    static std::vector<Size> EngineCameraSizes(const std::string& name);

private:
    void StartMonitor();
    void StopMonitor();

    SizeQuery m_query;
    std::thread m_monitorThread;
    // The set-up's outcome, told by the monitor thread; no value while it is not started.
    std::shared_future<bool> m_monitoring;
    int m_wakeFd = -1;
};

} // namespace Media
