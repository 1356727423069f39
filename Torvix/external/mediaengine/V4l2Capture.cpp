#include "V4l2Capture.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace mediaengine {

namespace {

constexpr int kVideoNodes = 64;

int Ioctl(int fd, unsigned long request, void* arg)
{
    int rc;
    do {
        rc = v4l2_ioctl(fd, request, arg);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// A path of the form /dev/videoN and nothing else: the id comes from our own list, but is checked
// before it is opened.
bool IsVideoDevicePath(const std::string& path)
{
    if (path.rfind("/dev/video", 0) != 0 || path.size() <= 10 || path.size() > 12)
        return false;
    for (size_t i = 10; i < path.size(); ++i)
        if (path[i] < '0' || path[i] > '9')
            return false;
    return true;
}

class V4l2Source : public CaptureSource {
public:
    explicit V4l2Source(std::string path) : m_path(std::move(path)) {}
    ~V4l2Source() override { Stop(); }

    bool Start(int width, int height, int fps, FrameHandler handler) override
    {
        Stop();
        if (!IsVideoDevicePath(m_path))
            return false;
        const FrameSize size = ChooseFrameSize(V4l2FrameSizes(m_path), width > 0 ? width : 640,
                                               height > 0 ? height : 480);
        m_fd = v4l2_open(m_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        format.fmt.pix.width = static_cast<unsigned>(size.width);
        format.fmt.pix.height = static_cast<unsigned>(size.height);
        format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
        format.fmt.pix.field = V4L2_FIELD_ANY;
        if (Ioctl(m_fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) {
            v4l2_close(m_fd);
            m_fd = -1;
            return false;
        }
        if (fps > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe = {1, static_cast<unsigned>(fps)};
            Ioctl(m_fd, VIDIOC_S_PARM, &parm); // a device that keeps its own rate is used at it
        }
        m_width = static_cast<int>(format.fmt.pix.width) & ~1;
        m_height = static_cast<int>(format.fmt.pix.height) & ~1;
        m_stride = static_cast<int>(format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : format.fmt.pix.width);
        m_imageSize = format.fmt.pix.sizeimage ? format.fmt.pix.sizeimage
                                               : static_cast<size_t>(m_stride) * format.fmt.pix.height * 3 / 2;
        m_handler = std::move(handler);
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), "ViEV4l2Capture");
        return true;
    }

    void Stop() override
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            v4l2_close(m_fd);
        m_fd = -1;
    }

private:
    void Run()
    {
        std::vector<uint8_t> raw(m_imageSize);
        std::vector<uint8_t> picture(static_cast<size_t>(m_width) * m_height * 3 / 2);
        while (!m_stop.load()) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0)
                continue; // the time-out lets Stop be seen
            const ssize_t n = v4l2_read(m_fd, raw.data(), raw.size());
            if (n < static_cast<ssize_t>(static_cast<size_t>(m_stride) * m_height * 3 / 2))
                continue;
            // rows of the device's stride into a packed picture
            uint8_t* out = picture.data();
            const uint8_t* in = raw.data();
            for (int y = 0; y < m_height; ++y)
                std::memcpy(out + y * m_width, in + y * m_stride, static_cast<size_t>(m_width));
            const uint8_t* inChroma = in + static_cast<size_t>(m_stride) * m_height;
            uint8_t* outChroma = out + static_cast<size_t>(m_width) * m_height;
            for (int plane = 0; plane < 2; ++plane)
                for (int y = 0; y < m_height / 2; ++y)
                    std::memcpy(outChroma + (plane * (m_height / 2) + y) * (m_width / 2),
                                inChroma + (plane * (m_height / 2) + y) * (m_stride / 2), static_cast<size_t>(m_width / 2));
            m_handler(picture.data(), m_width, m_height, SteadyNowMs());
        }
    }

    std::string m_path;
    int m_fd = -1;
    int m_width = 0, m_height = 0, m_stride = 0;
    size_t m_imageSize = 0;
    FrameHandler m_handler;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace

int VideoNodeNumber(const char* name)
{
    if (name == nullptr || std::strncmp(name, "video", 5) != 0)
        return -1;
    const char* digits = name + 5;
    const size_t length = std::strlen(digits);
    if (length == 0 || length > 2 || (length == 2 && digits[0] == '0'))
        return -1;
    int number = 0;
    for (size_t i = 0; i < length; ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            return -1;
        number = number * 10 + (digits[i] - '0');
    }
    return number < kVideoNodes ? number : -1;
}

std::vector<CaptureDeviceInfo> EnumerateV4l2Devices()
{
    // One read of /dev lists the nodes (it is asked several times at each start); a name probed
    // one by one costs a system call each. Without a readable /dev every name is probed.
    std::vector<int> numbers;
    if (DIR* dev = opendir("/dev")) {
        while (const dirent* entry = readdir(dev)) {
            const int number = VideoNodeNumber(entry->d_name);
            if (number >= 0)
                numbers.push_back(number);
        }
        closedir(dev);
        std::sort(numbers.begin(), numbers.end());
    } else {
        for (int i = 0; i < kVideoNodes; ++i)
            if (access(("/dev/video" + std::to_string(i)).c_str(), F_OK) == 0)
                numbers.push_back(i);
    }
    std::vector<CaptureDeviceInfo> devices;
    for (const int i : numbers) {
        const std::string path = "/dev/video" + std::to_string(i);
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap{};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if (caps & V4L2_CAP_VIDEO_CAPTURE)
                devices.push_back({std::string(reinterpret_cast<const char*>(cap.card),
                                               strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card)),
                                   path});
        }
        v4l2_close(fd);
    }
    return devices;
}

std::vector<FrameSize> V4l2FrameSizes(const std::string& path)
{
    std::vector<FrameSize> sizes;
    if (!IsVideoDevicePath(path))
        return sizes;
    const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return sizes;
    for (unsigned i = 0; i < 256; ++i) {
        v4l2_frmsizeenum e{};
        e.index = i;
        e.pixel_format = V4L2_PIX_FMT_YUV420;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) < 0)
            break;
        if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back({static_cast<int>(e.discrete.width), static_cast<int>(e.discrete.height)});
        } else {
            sizes.push_back({static_cast<int>(e.stepwise.min_width), static_cast<int>(e.stepwise.min_height)});
            sizes.push_back({static_cast<int>(e.stepwise.max_width), static_cast<int>(e.stepwise.max_height)});
            break;
        }
    }
    v4l2_close(fd);
    return sizes;
}

FrameSize ChooseFrameSize(const std::vector<FrameSize>& sizes, int width, int height)
{
    if (sizes.empty())
        return {width, height};
    const long wished = static_cast<long>(width) * height;
    const FrameSize* best = nullptr;
    long bestArea = -1;
    for (const FrameSize& s : sizes) {
        const long area = static_cast<long>(s.width) * s.height;
        if (area <= wished && area > bestArea) {
            best = &s;
            bestArea = area;
        }
    }
    if (best)
        return *best;
    // every size is larger: the smallest
    best = &sizes[0];
    for (const FrameSize& s : sizes)
        if (static_cast<long>(s.width) * s.height < static_cast<long>(best->width) * best->height)
            best = &s;
    return *best;
}

std::unique_ptr<CaptureSource> MakeV4l2Source(const std::string& path) { return std::make_unique<V4l2Source>(path); }

} // namespace mediaengine
