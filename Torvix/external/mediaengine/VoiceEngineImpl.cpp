// The engine: its channels, its last error, its network thread, and one small object per
// sub-interface that counts its own references and forwards to the engine.
#include "ExternalMedia.h"
#include "VoiceChannel.h"
#include "VoiceEngine.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace webrtc {

namespace {

using mediaengine::VoiceChannel;

constexpr int kMaxChannels = 64;
// The network thread sleeps until a packet comes, a report is due or it is woken; never longer.
constexpr int kMaxWaitMs = 1000;
constexpr char kVersion[] = "Orsavel voice engine 1.0\nCodecs: PCMU PCMA G722 G729 telephone-event CN\n";

class EngineCore;

// Reference counting of one sub-interface.
class RefCount {
public:
    void AddRef() { m_count.fetch_add(1); }
    int Release()
    {
        int current = m_count.load();
        while (current > 0 && !m_count.compare_exchange_weak(current, current - 1)) {
        }
        return current > 0 ? current - 1 : -1;
    }

private:
    std::atomic<int> m_count{0};
};

class EngineCore {
public:
    ~EngineCore()
    {
        Terminate();
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }

    int Init()
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        if (m_running)
            return 0;
        if (m_wakeFd < 0)
            return Fail(VE_SOCKET_ERROR);
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        // Named before Init returns, so that the system shows it from the start.
        pthread_setname_np(m_thread.native_handle(), "VoENetwork");
        m_running = true;
        return 0;
    }

    int Terminate()
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        if (!m_running)
            return 0;
        std::map<int, std::shared_ptr<VoiceChannel>> channels;
        {
            std::lock_guard<std::mutex> lock2(m_mutex);
            channels.swap(m_channels);
        }
        for (auto& [id, channel] : channels)
            channel->SendBye();
        m_stop = true;
        Wake();
        m_thread.join();
        m_running = false;
        return 0;
    }

    bool Initialized()
    {
        std::lock_guard<std::mutex> lock(m_lifecycle);
        return m_running;
    }

    int CreateChannel()
    {
        if (!Initialized())
            return Fail(VE_NOT_INITED);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (static_cast<int>(m_channels.size()) >= kMaxChannels)
            return Fail(VE_TOO_MANY_CHANNELS);
        int id = 0;
        while (m_channels.count(id))
            ++id;
        m_channels[id] = std::make_shared<VoiceChannel>(id);
        Wake();
        return id;
    }

    int DeleteChannel(int id)
    {
        std::shared_ptr<VoiceChannel> channel;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_channels.find(id);
            if (it == m_channels.end())
                return Fail(VE_CHANNEL_NOT_VALID);
            channel = it->second;
            m_channels.erase(it);
        }
        // The network thread may still hold the channel; it is freed when the last holder lets go,
        // which the wake-up makes prompt.
        channel->SendBye();
        Wake();
        return 0;
    }

    // Runs an operation of a channel; -1 with the last error when it fails or the channel is unknown.
    // The operation is taken as it is (no std::function) so that a frame pushed or pulled every 10 ms
    // costs no allocation for its captures.
    template <typename Op>
    int With(int id, Op&& op)
    {
        std::shared_ptr<VoiceChannel> channel = Find(id);
        if (!channel)
            return Fail(VE_CHANNEL_NOT_VALID);
        const int rc = op(*channel);
        return rc == VE_OK ? 0 : Fail(rc);
    }

    // The same for an operation that changes the sockets to wait on or when the next report is due:
    // the network thread is woken to look again.
    template <typename Op>
    int Change(int id, Op&& op)
    {
        const int rc = With(id, op);
        Wake();
        return rc;
    }

    int Fail(int error)
    {
        m_lastError.store(error);
        return -1;
    }
    int LastError() { return m_lastError.load(); }

private:
    std::shared_ptr<VoiceChannel> Find(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_channels.find(id);
        return it == m_channels.end() ? nullptr : it->second;
    }

    // Counted on the eventfd, so a wake-up given while the thread is not yet waiting is not lost.
    void Wake()
    {
        const uint64_t one = 1;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
        }
    }

    void Run()
    {
        std::vector<std::shared_ptr<VoiceChannel>> channels;
        std::vector<pollfd> fds;
        std::vector<std::pair<VoiceChannel*, bool>> owners;
        while (!m_stop.load()) {
            channels.clear();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& [id, channel] : m_channels)
                    channels.push_back(channel);
            }
            // Reports due now go out; the wait ends when the next one is due.
            int waitMs = kMaxWaitMs;
            for (auto& channel : channels) {
                const int dueMs = channel->Process();
                if (dueMs >= 0)
                    waitMs = std::min(waitMs, dueMs);
            }
            fds.assign(1, {m_wakeFd, POLLIN, 0});
            owners.assign(1, {nullptr, false});
            for (auto& channel : channels) {
                int rtp = -1, rtcp = -1;
                channel->Sockets(rtp, rtcp);
                if (rtp >= 0) {
                    fds.push_back({rtp, POLLIN, 0});
                    owners.emplace_back(channel.get(), false);
                    fds.push_back({rtcp, POLLIN, 0});
                    owners.emplace_back(channel.get(), true);
                }
            }
            if (poll(fds.data(), fds.size(), waitMs) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = read(m_wakeFd, &count, sizeof count);
            }
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                    owners[i].first->OnReadable(owners[i].second);
        }
        // The snapshot is dropped here, on this thread: a deleted channel's sockets close after the
        // last wait on them.
        channels.clear();
    }

    std::mutex m_lifecycle;
    bool m_running = false;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    const int m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // -1 when none could be made
    std::mutex m_mutex;
    std::map<int, std::shared_ptr<VoiceChannel>> m_channels;
    std::atomic<int> m_lastError{0};
};

class BaseImpl : public VoEBase {
public:
    explicit BaseImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int Init(AudioDeviceModule*) override { return m_core.Init(); }
    int Terminate() override { return m_core.Terminate(); }
    int CreateChannel() override { return m_core.CreateChannel(); }
    int DeleteChannel(int channel) override { return m_core.DeleteChannel(channel); }
    int SetLocalReceiver(int channel, int port, int RTCPport, const char* ipAddr, const char* multiCastAddr) override
    {
        if (multiCastAddr && *multiCastAddr)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.Change(channel, [&](VoiceChannel& c) { return c.SetLocalReceiver(port, RTCPport, ipAddr); });
    }
    int SetSendDestination(int channel, int port, const char* ipAddr, int sourcePort, int RTCPport) override
    {
        return m_core.Change(channel,
                             [&](VoiceChannel& c) { return c.SetSendDestination(port, ipAddr, sourcePort, RTCPport); });
    }
    int StartReceive(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StartReceive(); }); }
    int StopReceive(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StopReceive(); }); }
    int StartPlayout(int channel) override { return m_core.With(channel, [](VoiceChannel& c) { return c.StartPlayout(); }); }
    int StopPlayout(int channel) override { return m_core.With(channel, [](VoiceChannel& c) { return c.StopPlayout(); }); }
    int StartSend(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StartSend(); }); }
    int StopSend(int channel) override { return m_core.Change(channel, [](VoiceChannel& c) { return c.StopSend(); }); }
    int SetNetEQPlayoutMode(int channel, NetEqModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetNetEQPlayoutMode(mode); });
    }
    int SetNetEQBGNMode(int channel, NetEqBgnModes mode) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetNetEQBGNMode(mode); });
    }
    int GetVersion(char version[1024]) override
    {
        if (!version)
            return m_core.Fail(VE_NULL_POINTER);
        std::snprintf(version, 1024, "%s", kVersion);
        return 0;
    }
    int LastError() override { return m_core.LastError(); }

private:
    EngineCore& m_core;
};

class CodecImpl : public VoECodec {
public:
    explicit CodecImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int NumOfCodecs() override
    {
        size_t count = 0;
        const mediaengine::CodecEntry* table = mediaengine::CodecTable(count);
        return static_cast<int>(std::count_if(table, table + count, [](const auto& c) { return c.implemented; }));
    }
    int GetCodec(int index, CodecInst& codec) override
    {
        size_t count = 0;
        const mediaengine::CodecEntry* table = mediaengine::CodecTable(count);
        for (size_t i = 0; i < count; ++i) {
            if (!table[i].implemented || index-- != 0)
                continue;
            codec = CodecInst();
            codec.pltype = table[i].pltype;
            std::snprintf(codec.plname, sizeof codec.plname, "%s", table[i].name);
            codec.plfreq = table[i].plfreq;
            codec.pacsize = table[i].pacsize;
            codec.channels = 1;
            codec.rate = table[i].rate;
            return 0;
        }
        return m_core.Fail(VE_INVALID_ARGUMENT);
    }
    int SetSendCodec(int channel, const CodecInst& codec) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendCodec(codec); });
    }
    int GetSendCodec(int channel, CodecInst& codec) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.GetSendCodec(codec); });
    }
    int SetRecPayloadType(int channel, const CodecInst& codec) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetRecPayloadType(codec); });
    }
    int SetSendCNPayloadType(int channel, int type, PayloadFrequencies frequency) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendCNPayloadType(type, frequency); });
    }
    int SetVADStatus(int channel, bool enable, VadModes mode, bool disableDTX) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetVADStatus(enable, mode, disableDTX); });
    }

private:
    EngineCore& m_core;
};

class NetworkImpl : public VoENetwork {
public:
    explicit NetworkImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetSendTOS(int channel, int DSCP, int priority, bool useSetSockopt) override
    {
        if (priority != kVoEDefault || useSetSockopt)
            return m_core.Fail(VE_INVALID_ARGUMENT);
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendTOS(DSCP); });
    }

private:
    EngineCore& m_core;
};

class RtpRtcpImpl : public VoERTP_RTCP {
public:
    explicit RtpRtcpImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SetRTCP_CNAME(int channel, const char cName[256]) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetRTCP_CNAME(cName); });
    }
    int GetRTCPStatistics(int channel, CallStatistics& stats) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.GetRTCPStatistics(stats); });
    }
    int GetRemoteRTCPData(int channel, unsigned int& NTPHigh, unsigned int& NTPLow, unsigned int& timestamp,
                          unsigned int& playoutTimestamp, unsigned int* jitter, unsigned short* fractionLost) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.GetRemoteRTCPData(NTPHigh, NTPLow, timestamp, playoutTimestamp, jitter, fractionLost);
        });
    }
    int GetRTPStatistics(int channel, unsigned int& averageJitterMs, unsigned int& maxJitterMs,
                         unsigned int& discardedPackets) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.GetRTPStatistics(averageJitterMs, maxJitterMs, discardedPackets);
        });
    }

private:
    EngineCore& m_core;
};

class DtmfImpl : public VoEDtmf {
public:
    explicit DtmfImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int SendTelephoneEvent(int channel, int eventCode, bool outOfBand, int lengthMs, int attenuationDb) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.SendTelephoneEvent(eventCode, outOfBand, lengthMs, attenuationDb);
        });
    }
    int SetSendTelephoneEventPayloadType(int channel, unsigned char type) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) { return c.SetSendTelephoneEventPayloadType(type); });
    }

private:
    EngineCore& m_core;
};

class EncryptionImpl : public VoEEncryption {
public:
    explicit EncryptionImpl(EngineCore& core) : m_core(core) {}
    RefCount refs;
    int Release() override { return refs.Release(); }

    int EnableSRTPSend(int channel, Utils::etCryptoSuite suite, int sessionParams, const unsigned char* key,
                       int keyLength) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.EnableSrtp(SrtpSession::Direction::kSend, suite, sessionParams, key, keyLength);
        });
    }
    int DisableSRTPSend(int channel) override
    {
        return m_core.With(channel, [](VoiceChannel& c) { return c.DisableSrtp(SrtpSession::Direction::kSend); });
    }
    int EnableSRTPReceive(int channel, Utils::etCryptoSuite suite, int sessionParams, const unsigned char* key,
                          int keyLength) override
    {
        return m_core.With(channel, [&](VoiceChannel& c) {
            return c.EnableSrtp(SrtpSession::Direction::kReceive, suite, sessionParams, key, keyLength);
        });
    }
    int DisableSRTPReceive(int channel) override
    {
        return m_core.With(channel,
                           [](VoiceChannel& c) { return c.DisableSrtp(SrtpSession::Direction::kReceive); });
    }

private:
    EngineCore& m_core;
};

class VoiceEngineImpl : public VoiceEngine {
public:
    EngineCore core;
    BaseImpl base{core};
    CodecImpl codec{core};
    NetworkImpl network{core};
    RtpRtcpImpl rtpRtcp{core};
    DtmfImpl dtmf{core};
    EncryptionImpl encryption{core};
    ~VoiceEngineImpl() override = default;
};

VoiceEngineImpl* Impl(VoiceEngine* engine) { return static_cast<VoiceEngineImpl*>(engine); }

template <class Interface>
Interface* Take(Interface& interface, RefCount& refs)
{
    refs.AddRef();
    return &interface;
}

} // namespace

VoiceEngine* VoiceEngine::Create() { return new VoiceEngineImpl(); }

bool VoiceEngine::Delete(VoiceEngine*& voiceEngine)
{
    if (!voiceEngine)
        return false;
    delete Impl(voiceEngine);
    voiceEngine = nullptr;
    return true;
}

VoEBase* VoEBase::GetInterface(VoiceEngine* e) { return e ? Take<VoEBase>(Impl(e)->base, Impl(e)->base.refs) : nullptr; }
VoECodec* VoECodec::GetInterface(VoiceEngine* e)
{
    return e ? Take<VoECodec>(Impl(e)->codec, Impl(e)->codec.refs) : nullptr;
}
VoENetwork* VoENetwork::GetInterface(VoiceEngine* e)
{
    return e ? Take<VoENetwork>(Impl(e)->network, Impl(e)->network.refs) : nullptr;
}
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* e)
{
    return e ? Take<VoERTP_RTCP>(Impl(e)->rtpRtcp, Impl(e)->rtpRtcp.refs) : nullptr;
}
VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* e) { return e ? Take<VoEDtmf>(Impl(e)->dtmf, Impl(e)->dtmf.refs) : nullptr; }
VoEEncryption* VoEEncryption::GetInterface(VoiceEngine* e)
{
    return e ? Take<VoEEncryption>(Impl(e)->encryption, Impl(e)->encryption.refs) : nullptr;
}

namespace external {

int PushFrame(VoiceEngine* engine, int channel, const int16_t* pcm, size_t samples, int rateHz)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.PushFrame(pcm, samples, rateHz); });
}

int PullFrame(VoiceEngine* engine, int channel, int16_t* pcm, size_t samples, int rateHz)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.PullFrame(pcm, samples, rateHz); });
}

int SetRtcpInterval(VoiceEngine* engine, int channel, int intervalMs)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.Change(channel, [&](VoiceChannel& c) { return c.SetRtcpInterval(intervalMs); });
}

int GetDroppedPackets(VoiceEngine* engine, int channel, DroppedPacketCounts& counts)
{
    if (!engine)
        return -1;
    return Impl(engine)->core.With(channel, [&](VoiceChannel& c) { return c.GetDroppedPackets(counts); });
}

} // namespace external
} // namespace webrtc
