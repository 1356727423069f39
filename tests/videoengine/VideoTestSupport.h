// What the video engine's tests share: an engine with its interfaces, channels bound to free
// loopback port pairs, H.264 records, frame sinks that keep what they were given, and a relay
// that carries RTP and RTCP between two ends and drops the packets a test chooses.
#pragma once

#include "external/mediaengine/TestPattern.h"
#include "external/mediaengine/VideoEngine.h"
#include "external/mediaengine/VideoExternal.h"
#include "external/mediaengine/VideoRender.h"
#include "external/mediaengine_additions/CodecDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace vetest {

struct VEngine {
    webrtc::VideoEngine* engine = webrtc::VideoEngine::Create();
    webrtc::ViEBase* base = webrtc::ViEBase::GetInterface(engine);
    webrtc::ViECodec* codec = webrtc::ViECodec::GetInterface(engine);
    webrtc::ViENetwork* network = webrtc::ViENetwork::GetInterface(engine);
    webrtc::ViERTP_RTCP* rtp = webrtc::ViERTP_RTCP::GetInterface(engine);
    webrtc::ViECapture* capture = webrtc::ViECapture::GetInterface(engine);
    webrtc::ViERender* render = webrtc::ViERender::GetInterface(engine);
    webrtc::ViEImageProcess* image = webrtc::ViEImageProcess::GetInterface(engine);

    VEngine() { EXPECT_EQ(0, base->Init()); }
    ~VEngine()
    {
        image->Release();
        render->Release();
        capture->Release();
        rtp->Release();
        network->Release();
        codec->Release();
        base->Release();
        EXPECT_TRUE(webrtc::VideoEngine::Delete(engine));
    }

    // A channel bound on 127.0.0.1 to a free even port; its RTP port in `port`.
    int Channel(int& port)
    {
        int channel = -1;
        EXPECT_EQ(0, base->CreateChannel(channel));
        static std::mt19937 random(std::random_device{}());
        const int start = 30000 + 2 * static_cast<int>(random() % 10000);
        for (port = start; port < start + 400; port += 2)
            if (network->SetLocalReceiver(channel, static_cast<unsigned short>(port), 0, "127.0.0.1") == 0)
                return channel;
        ADD_FAILURE() << "no free port pair";
        return channel;
    }

    // The test-pattern camera, capturing.
    int TestPattern(unsigned int width = 640, unsigned int height = 480, unsigned int fps = 30)
    {
        int id = -1;
        EXPECT_EQ(0, capture->AllocateCaptureDevice("testpattern", 12, id));
        webrtc::CaptureCapability cap;
        cap.width = width;
        cap.height = height;
        cap.maxFPS = fps;
        EXPECT_EQ(0, capture->StartCapture(id, cap));
        return id;
    }
};

inline webrtc::VideoCodec H264(int width, int height, uint8_t pt = 98, uint32_t kbps = 1000, int packetization = 0)
{
    webrtc::VideoCodec c{};
    webrtc::VideoCodingModule::Codec(webrtc::kVideoCodecH264, &c);
    c.plType = pt;
    c.width = static_cast<uint16_t>(width);
    c.height = static_cast<uint16_t>(height);
    c.startBitrate = c.maxBitrate = c.minBitrate = kbps;
    c.codecSpecific.H264.packetization = static_cast<webrtc::H264Packetization>(packetization);
    return c;
}

// Keeps the pictures it is given (their counter, size and bar colours).
class KeptFrames : public webrtc::external::VideoRenderSink {
public:
    struct Frame {
        int width, height;
        uint32_t counter;
        mediaengine::Yuv bars[8];
    };
    void RenderFrame(int, const webrtc::RawImage& f) override
    {
        Frame k{f._width, f._height, mediaengine::ReadTestPatternCounter(f._buffer, f._width, f._height), {}};
        for (int b = 0; b < 8; ++b)
            k.bars[b] = mediaengine::SampleTestPatternBar(f._buffer, f._width, f._height, b);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(k);
    }
    std::vector<Frame> Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }

private:
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

// Waits until the condition holds; false after the time.
inline bool WaitFor(const std::function<bool()>& condition, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline int BoundUdp(int port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Carries RTP and RTCP between end A (ports aRtp, aRtp + 1) and end B (bRtp, bRtp + 1): A sends to
// the relay's a-side pair, B to its b-side pair. `drop` decides for each RTP packet from A (its
// index from 0) whether it is lost.
class Relay {
public:
    Relay(int aRtp, int bRtp, std::function<bool(size_t)> drop) : m_aRtp(aRtp), m_bRtp(bRtp), m_drop(std::move(drop))
    {
        static std::mt19937 random(std::random_device{}());
        for (int tries = 0; tries < 200 && m_fds[3] < 0; ++tries) {
            const int base = 45000 + 4 * static_cast<int>(random() % 4000);
            for (int i = 0; i < 4; ++i)
                m_fds[i] = BoundUdp(base + i);
            if (m_fds[0] < 0 || m_fds[1] < 0 || m_fds[2] < 0 || m_fds[3] < 0) {
                for (int& fd : m_fds) {
                    if (fd >= 0)
                        close(fd);
                    fd = -1;
                }
                continue;
            }
            m_base = base;
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        m_stop = true;
        m_thread.join();
        for (int fd : m_fds)
            if (fd >= 0)
                close(fd);
    }
    // Where A sends its RTP (RTCP on the next port), and where B sends.
    int APort() const { return m_base; }
    int BPort() const { return m_base + 2; }
    size_t Dropped() const { return m_dropped.load(); }

private:
    void Run()
    {
        uint8_t buffer[2048];
        while (!m_stop.load()) {
            pollfd p[4];
            for (int i = 0; i < 4; ++i)
                p[i] = {m_fds[i], POLLIN, 0};
            if (poll(p, 4, 50) <= 0)
                continue;
            for (int i = 0; i < 4; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = recv(m_fds[i], buffer, sizeof buffer, 0);
                if (n <= 0)
                    continue;
                // 0: A's RTP, 1: A's RTCP, 2: B's RTP, 3: B's RTCP
                const bool fromA = i < 2;
                const bool rtcp = i % 2 == 1;
                if (fromA && !rtcp && m_drop && m_drop(m_fromA++)) {
                    ++m_dropped;
                    continue;
                }
                const int outFd = m_fds[fromA ? i + 2 : i - 2];
                const int to = (fromA ? m_bRtp : m_aRtp) + (rtcp ? 1 : 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                a.sin_port = htons(static_cast<uint16_t>(to));
                sendto(outFd, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            }
        }
    }

    int m_aRtp, m_bRtp;
    std::function<bool(size_t)> m_drop;
    int m_fds[4] = {-1, -1, -1, -1};
    int m_base = 0;
    size_t m_fromA = 0;
    std::atomic<size_t> m_dropped{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace vetest
