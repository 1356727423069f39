// What the media call benchmarks share: a far end on 127.0.0.1 that answers calls and carries their
// media, the core run as a child process that logs in and calls it at once, and CPU readings.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "ChildProcess.h"
#include "FixedNetworkAdaptor.h"
#include "KamailioController.h"
#include "LoopbackSignalling.h"
#include "adaptor/signal/nqsip/NqSipAdaptor.h"
#include "core/Logger.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "external/mediaengine/ExternalMedia.h"
#include "external/mediaengine/VideoEngine.h"
#include "config/ConfigurationManager.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/SocketConnectionEventPoster.h"
#include "manager/msm/MasterSignalingManager.h"
#include "manager/network/NetworkManager.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/VideoAdaptor/WebRTCVideoAdaptor.h"

namespace mediacall {

namespace fs = std::filesystem;
using Clock = benchsupport::Clock;
using benchsupport::Median;
using benchsupport::PrivateHome;
using benchsupport::Ms;
using benchsupport::Nanoseconds;
using benchsupport::Now;
using benchsupport::Stamps;

using benchsupport::TempDir;

using benchsupport::OwnCpuMs;
using benchsupport::ProcessCpuMs;
using benchsupport::WriteTone;
using benchsupport::FirstLoudSample;


// The far end: answers every INVITE at once with 200 and an SDP answer (PCMU, and H.264 when video is
// offered, on the payload type and format parameters of the offer), then sends a 1 kHz PCMU tone in
// 20 ms packets to the offered audio port from the moment its 200 left, and sends every video RTP
// packet it receives back to the offered video port under its own SSRC (so each caller decodes its
// own stream: the same work on both sides without an encoder here). RTCP is taken and dropped. BYE
// and CANCEL get 200; one call at a time.
class CMediaFarEnd {
public:
    CMediaFarEnd()
    {
        m_nSip = Bind(0);
        port = LocalPort(m_nSip);
        m_Thread = std::thread([this] { Run(); });
    }
    ~CMediaFarEnd()
    {
        m_bStop = true;
        m_Thread.join();
        StopMedia();
        close(m_nSip);
    }
    // Waits for the next call's 200 and gives the time it left.
    bool NextAnswer(Clock::time_point& answered, int seconds = 15)
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_Changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return !m_Answers.empty(); }))
            return false;
        answered = m_Answers.front();
        m_Answers.erase(m_Answers.begin());
        return true;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Answers.clear();
    }
    // Media counted since the last call started: audio packets received, video packets and bytes echoed.
    struct Counts {
        long audioIn = 0;
        long videoPackets = 0;
        long videoBytes = 0;
        long videoFrames = 0; // packets with the marker bit
    };
    Counts MediaCounts()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Counts;
    }

    int port = 0;

private:
    static int Bind(int wanted)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(wanted));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static int LocalPort(int fd)
    {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // An RTP socket on an even port with its RTCP socket on the next.
    static bool BindPair(int& rtp, int& rtcp)
    {
        for (int i = 0; i < 200; ++i) {
            const int even = 50000 + 2 * static_cast<int>(random() % 5000);
            rtp = Bind(even);
            if (rtp < 0)
                continue;
            rtcp = Bind(even + 1);
            if (rtcp >= 0)
                return true;
            close(rtp);
        }
        rtp = rtcp = -1;
        return false;
    }
    static std::string Header(const std::string& message, const std::string& name)
    {
        return benchsupport::SipHeader(message, name);
    }
    // The offer's media: address, audio port, video port, H.264 payload type and its fmtp.
    struct Offer {
        std::string address = "127.0.0.1";
        int audioPort = 0;
        int videoPort = 0;
        int h264 = -1;
        std::string h264Fmtp;
    };
    static Offer ReadOffer(const std::string& message)
    {
        Offer offer;
        const size_t body = message.find("\r\n\r\n");
        if (body == std::string::npos)
            return offer;
        std::istringstream lines(message.substr(body + 4));
        std::string line;
        bool inVideo = false;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind("c=IN IP4 ", 0) == 0) {
                offer.address = line.substr(9);
            } else if (line.rfind("m=audio ", 0) == 0) {
                offer.audioPort = std::atoi(line.c_str() + 8);
                inVideo = false;
            } else if (line.rfind("m=video ", 0) == 0) {
                offer.videoPort = std::atoi(line.c_str() + 8);
                inVideo = true;
            } else if (line.rfind("m=", 0) == 0) {
                inVideo = false;
            } else if (inVideo && offer.h264 < 0 && line.rfind("a=rtpmap:", 0) == 0 &&
                       line.find(" H264/90000") != std::string::npos) {
                offer.h264 = std::atoi(line.c_str() + 9);
            } else if (inVideo && offer.h264 >= 0 && offer.h264Fmtp.empty() &&
                       line.rfind("a=fmtp:" + std::to_string(offer.h264) + " ", 0) == 0) {
                offer.h264Fmtp = line.substr(line.find(' ') + 1);
            }
        }
        return offer;
    }
    void Reply(const std::string& request, const sockaddr_in& to, const std::string& status, const std::string& body)
    {
        std::string to_ = Header(request, "To");
        if (to_.find("tag=") == std::string::npos)
            to_.insert(to_.size() - 2, ";tag=far" + std::to_string(++m_nTag));
        std::string wire = "SIP/2.0 " + status + "\r\n" + Header(request, "Via") + Header(request, "Record-Route") +
                           Header(request, "From") + to_ + Header(request, "Call-ID") + Header(request, "CSeq") +
                           "Contact: <sip:far@127.0.0.1:" + std::to_string(port) + ">\r\n" +
                           (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendto(m_nSip, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::string Answer(const Offer& offer)
    {
        std::string sdp = "v=0\r\no=far 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "m=audio " + std::to_string(LocalPort(m_nAudio)) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
                          "a=ptime:20\r\na=sendrecv\r\n";
        if (offer.videoPort > 0 && offer.h264 >= 0 && m_nVideo >= 0) {
            const std::string pt = std::to_string(offer.h264);
            sdp += "m=video " + std::to_string(LocalPort(m_nVideo)) + " RTP/AVP " + pt + "\r\na=rtpmap:" + pt +
                   " H264/90000\r\n" + (offer.h264Fmtp.empty() ? "" : "a=fmtp:" + pt + " " + offer.h264Fmtp + "\r\n") +
                   "a=sendrecv\r\n";
        } else if (offer.videoPort > 0) {
            sdp += "m=video 0 RTP/AVP 96\r\n";
        }
        return sdp;
    }
    void StopMedia()
    {
        m_bMediaStop = true;
        if (m_Media.joinable())
            m_Media.join();
        for (int* fd : {&m_nAudio, &m_nAudioRtcp, &m_nVideo, &m_nVideoRtcp})
            if (*fd >= 0) {
                close(*fd);
                *fd = -1;
            }
        m_bMediaStop = false;
    }
    // Sends the tone every 20 ms from `start`, echoes video and drains everything else until stopped.
    void Media(Offer offer, Clock::time_point start)
    {
        sockaddr_in audioTo{}, videoTo{};
        audioTo.sin_family = videoTo.sin_family = AF_INET;
        inet_pton(AF_INET, offer.address.c_str(), &audioTo.sin_addr);
        videoTo.sin_addr = audioTo.sin_addr;
        audioTo.sin_port = htons(static_cast<uint16_t>(offer.audioPort));
        videoTo.sin_port = htons(static_cast<uint16_t>(offer.videoPort));
        uint8_t tone[160];
        uint8_t packet[1500];
        uint16_t seq = 1;
        uint32_t ts = 0;
        auto next = start;
        for (int i = 0; i < 160; ++i)
            tone[i] = Ulaw(static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000 * i / 8000.0))));
        while (!m_bMediaStop) {
            const auto now = Clock::now();
            if (now >= next && offer.audioPort > 0) {
                packet[0] = 0x80;
                packet[1] = seq == 1 ? 0x80 : 0x00;
                packet[2] = static_cast<uint8_t>(seq >> 8), packet[3] = static_cast<uint8_t>(seq);
                for (int b = 0; b < 4; ++b)
                    packet[4 + b] = static_cast<uint8_t>(ts >> (24 - 8 * b));
                const uint32_t ssrc = 0x0a0b0c0d;
                for (int b = 0; b < 4; ++b)
                    packet[8 + b] = static_cast<uint8_t>(ssrc >> (24 - 8 * b));
                std::memcpy(packet + 12, tone, sizeof tone);
                sendto(m_nAudio, packet, 12 + sizeof tone, 0, reinterpret_cast<sockaddr*>(&audioTo), sizeof audioTo);
                ++seq;
                ts += 160;
                next += std::chrono::milliseconds(20);
            }
            pollfd fds[4] = {{m_nAudio, POLLIN, 0}, {m_nAudioRtcp, POLLIN, 0}, {m_nVideo, POLLIN, 0}, {m_nVideoRtcp, POLLIN, 0}};
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            if (poll(fds, 4, static_cast<int>(std::max<long long>(0, std::min<long long>(wait, 20)))) <= 0)
                continue;
            for (int i = 0; i < 4; ++i) {
                if (fds[i].fd < 0 || (fds[i].revents & POLLIN) == 0)
                    continue;
                const ssize_t n = recv(fds[i].fd, packet, sizeof packet, 0);
                if (n <= 0)
                    continue;
                std::lock_guard<std::mutex> guard(m_Lock);
                if (i == 0) {
                    ++m_Counts.audioIn;
                } else if (i == 2 && n > 12 && offer.videoPort > 0) {
                    // Under our own SSRC, so that the caller does not take it for a loop of its own.
                    packet[8] ^= 0x5a;
                    sendto(m_nVideo, packet, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&videoTo),
                           sizeof videoTo);
                    ++m_Counts.videoPackets;
                    m_Counts.videoBytes += n;
                    if (packet[1] & 0x80)
                        ++m_Counts.videoFrames;
                }
            }
        }
    }
    static uint8_t Ulaw(int16_t sample)
    {
        const int bias = 0x84;
        int value = sample;
        const int sign = value < 0 ? 0x80 : 0;
        if (value < 0)
            value = -value;
        value = std::min(value, 32635) + bias;
        int exponent = 7;
        for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
            --exponent;
        const int mantissa = (value >> (exponent + 3)) & 0x0f;
        return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
    }
    void Run()
    {
        char buffer[8192];
        std::string lastCallId;
        std::string lastAnswer;
        while (!m_bStop) {
            pollfd p{m_nSip, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_nSip, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const std::string message(buffer, static_cast<size_t>(n));
            if (message.rfind("INVITE ", 0) == 0) {
                const std::string callId = Header(message, "Call-ID");
                if (callId == lastCallId) { // a retransmission
                    Reply(message, from, "200 OK", lastAnswer);
                    continue;
                }
                lastCallId = callId;
                StopMedia();
                const Offer offer = ReadOffer(message);
                if (!BindPair(m_nAudio, m_nAudioRtcp) || (offer.videoPort > 0 && !BindPair(m_nVideo, m_nVideoRtcp))) {
                    Reply(message, from, "500 No Ports", "");
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard(m_Lock);
                    m_Counts = Counts{};
                }
                lastAnswer = Answer(offer);
                const auto answered = Clock::now();
                Reply(message, from, "200 OK", lastAnswer);
                m_Media = std::thread([this, offer, answered] { Media(offer, answered); });
                std::lock_guard<std::mutex> guard(m_Lock);
                m_Answers.push_back(answered);
                m_Changed.notify_all();
            } else if (message.rfind("BYE ", 0) == 0 || message.rfind("CANCEL ", 0) == 0) {
                Reply(message, from, "200 OK", "");
                StopMedia();
            }
        }
    }

    int m_nSip = -1;
    int m_nAudio = -1, m_nAudioRtcp = -1, m_nVideo = -1, m_nVideoRtcp = -1;
    int m_nTag = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bMediaStop{false};
    std::thread m_Thread;
    std::thread m_Media;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Clock::time_point> m_Answers;
    Counts m_Counts;
};

// Takes the engine's line on a channel's first decoded frame, with the moment it was written.
class CFirstDecodedSink : public Utils::ILogAdaptor {
public:
    bool Trace(int, const wchar_t* text, int, const Utils::CDateTime*) override
    {
        if (m_nAt.load() == 0 && text != nullptr && std::wcsstr(text, L"first decoded frame") != nullptr)
            m_nAt = Now();
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }
    long long At() const { return m_nAt.load(); }

private:
    std::atomic<long long> m_nAt{0};
};

// What the child core does: log in through `kamailioPort`, call the far end at once (audio, or
// audio and video from the test-pattern camera), then either wait for its first decoded far-end
// frame or hold the call `holdSeconds` and measure its own CPU over that time. Prints
// "stamp NAME NS" lines (and "stamp cpu_us N") and ends without its teardown.
struct ChildCall {
    int kamailioPort = 0;
    int farPort = 0;
    bool video = false;
    int holdSeconds = 0;
    std::string wavIn;  // our device's microphone; empty: the null device
    std::string wavOut; // and its speaker
};

inline int RunChildCall(const ChildCall& call)
{
    const long long entered = Now();
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize())
        return 2;
    config->SetParameter(Config::eDiscoverKelvaneEnvironment, 0);
    config->SetOverridingUASListenPort(0);
    // Only the media category at the information level: the engine's first-decoded line and little else.
    static CFirstDecodedSink sink;
    Utils::CLogger& logger = Utils::CLogger::Instance();
    logger.RemoveAllCategories();
    logger.AddCategory(Utils::eLOG_CAT_MEDIA);
    logger.SetLocalLogLevel(Utils::eLOG_INFO);
    logger.AddAdaptor(&sink, true);
    logger.Start();
    benchsupport::StartLoopbackSignalling();
    const long long configured = Now();

    // The media layer as the application builds it; the engine's device on WAV files or none.
    static CEndpoint endpoint;
    const ChildCall copy = call;
    endpoint.SetEngineSetup([copy](webrtc::VoiceEngine* engine) {
        if (copy.wavIn.empty())
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kNull);
        else
            webrtc::external::SetAudioDevice(engine, webrtc::external::AudioDeviceKind::kWavFile, copy.wavIn.c_str(),
                                             copy.wavOut.c_str());
    });
    if (!endpoint.InstantiateMediaManager())
        return 7;
    Media::CMediaManager* media = endpoint.GetMediaManager();
    if (media->Initialize() != 0)
        return 8;
    media->GetAudioManager()->SetLocalIPAddress(L"127.0.0.1");
    media->GetAudioManager()->SetMediaPortRange(Utils::CPortRange(40000, 49998));
    if (call.video) {
        auto* video = dynamic_cast<Media::CWebRTCVideoAdaptor*>(media->GetVideoManager()->GetVideoAdaptor());
        if (video == nullptr || video->SetCaptureDevice(Utils::CStringW(L"Test pattern")) != 0)
            return 9;
    }
    const long long mediaReady = Now();

    auto msm = std::make_unique<Control::CMasterSignalingManager>();
    benchsupport::UseKamailioController(*msm, call.kamailioPort);
    msm->SetMediaManager(media);
    if (!msm->Initialize())
        return 3;
    static benchsupport::CCollector waiter(L"tMediaCall");
    const long long started = Now();
    Clock::time_point loggedInAt, activeAt;
    if (const int failed = benchsupport::LogInAlice(waiter, loggedInAt, activeAt); failed != 0)
        return failed;
    const long long loggedIn = Nanoseconds(loggedInAt);
    const long long active = Nanoseconds(activeAt);
    benchsupport::CallFarEnd(waiter, call.video ? L"video" : L"audio", call.farPort);
    if (!waiter.Wait([](const Msg::CBaseMessage& m) { return dynamic_cast<const Msg::CEstablishedEvent*>(&m); }))
        return 6;
    const long long established = Now();
    std::printf("stamp entered %lld\nstamp configured %lld\nstamp media_ready %lld\nstamp started %lld\n"
                "stamp logged_in %lld\nstamp active %lld\nstamp established %lld\n",
                entered, configured, mediaReady, started, loggedIn, active, established);
    if (call.holdSeconds > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1)); // past the set-up
        const double before = OwnCpuMs();
        std::this_thread::sleep_for(std::chrono::seconds(call.holdSeconds));
        std::printf("stamp cpu_us %lld\n", static_cast<long long>((OwnCpuMs() - before) * 1000));
        // The picture size and bit rate the video channel sends, for the reader of the figures.
        auto* video = dynamic_cast<Media::CWebRTCVideoAdaptor*>(media->GetVideoManager()->GetVideoAdaptor());
        webrtc::ViECodec* codec = video != nullptr ? webrtc::ViECodec::GetInterface(video->GetVideoEngine()) : nullptr;
        webrtc::VideoCodec sent{};
        if (call.video && codec != nullptr && codec->GetSendCodec(video->VideoChannel(), sent) == 0)
            std::printf("stamp send_width %d\nstamp send_height %d\nstamp send_max_kbps %u\n", sent.width, sent.height,
                        sent.maxBitrate);
        if (codec != nullptr)
            codec->Release();
    } else {
        for (int i = 0; i < 5000 && sink.At() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sink.At() != 0)
        std::printf("stamp first_decoded %lld\n", sink.At());
    std::fflush(stdout);
    std::_Exit(0);
}

// Parses the child's arguments after "--call": kamailio port, far port, video, hold seconds, WAV in, WAV out.
inline ChildCall ChildArguments(int argc, char** argv)
{
    ChildCall call;
    call.kamailioPort = std::atoi(argv[2]);
    call.farPort = std::atoi(argv[3]);
    call.video = std::atoi(argv[4]) != 0;
    call.holdSeconds = std::atoi(argv[5]);
    if (argc > 7) {
        call.wavIn = argv[6];
        call.wavOut = argv[7];
    }
    return call;
}


} // namespace mediacall
