// What the voice and the video engine share: the reference count of a sub-interface and its
// hand-out, and the engine's registry of channels with its last error and its network thread,
// which waits on every channel's RTP and RTCP sockets and on an eventfd for wake-ups, hands a
// readable socket to its channel and runs the channels' periodic work.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace mediaengine {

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
    int Count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

// GetInterface of a sub-interface that the engine holds as a member with its own `refs`; null for
// no engine.
template <class Interface, class Impl, class Member>
Interface* HandInterface(Impl* engine, Member Impl::*member)
{
    if (!engine)
        return nullptr;
    Member& sub = engine->*member;
    sub.refs.AddRef();
    return &sub;
}

// The channels of an engine by id, the engine's last error, and its network thread.
template <class Channel>
class ChannelEngine {
public:
    // notFound: the error of an unknown channel; minWaitMs: the least wait of the network thread.
    ChannelEngine(int notFound, int minWaitMs) : m_notFound(notFound), m_minWaitMs(minWaitMs) {}
    virtual ~ChannelEngine()
    {
        StopNetwork();
        if (m_wakeFd >= 0)
            close(m_wakeFd);
    }
    ChannelEngine(const ChannelEngine&) = delete;
    ChannelEngine& operator=(const ChannelEngine&) = delete;

    int Fail(int error)
    {
        m_lastError.store(error);
        Failed(error);
        return -1;
    }
    int LastError() { return m_lastError.load(); }

    std::shared_ptr<Channel> Find(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_channels.find(id);
        return it == m_channels.end() ? nullptr : it->second;
    }

    // Runs an operation of a channel; -1 with the last error when it fails or the channel is
    // unknown. The operation is taken as it is (no std::function) so that a frame pushed or pulled
    // every 10 ms costs no allocation for its captures.
    template <typename Op>
    int With(int id, Op&& op)
    {
        std::shared_ptr<Channel> channel = Find(id);
        if (!channel)
            return Fail(m_notFound);
        const int rc = op(*channel);
        return rc == 0 ? 0 : Fail(rc);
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

    // Counted on the eventfd, so a wake-up given while the thread is not yet waiting is not lost.
    void Wake()
    {
        const uint64_t one = 1;
        if (m_wakeFd >= 0) {
            [[maybe_unused]] const ssize_t n = write(m_wakeFd, &one, sizeof one);
        }
    }

protected:
    // A new channel under the first free id, or -1 past the limit; with m_mutex held.
    int AddChannelLocked(size_t limit)
    {
        if (m_channels.size() >= limit)
            return -1;
        int id = 0;
        while (m_channels.count(id))
            ++id;
        m_channels[id] = std::make_shared<Channel>(id);
        return id;
    }

    bool NetworkReady() const { return m_wakeFd >= 0; }
    // Starts the network thread under the name; the system shows it from the start.
    void StartNetwork(const char* name)
    {
        m_stop = false;
        m_thread = std::thread([this] { Run(); });
        pthread_setname_np(m_thread.native_handle(), name);
    }
    void StopNetwork()
    {
        if (!m_thread.joinable())
            return;
        m_stop = true;
        Wake();
        m_thread.join();
    }

    // The network thread's own work besides the channels' (-1 for none): when it is next due.
    virtual int OtherWorkDueMs() { return -1; }
    virtual void Failed(int) {}

    // Guards the channels and what the engine keeps beside them.
    std::mutex m_mutex;
    std::map<int, std::shared_ptr<Channel>> m_channels;

private:
    // The network thread sleeps until a packet comes, a report is due or it is woken; never longer.
    static constexpr int kMaxWaitMs = 1000;

    void Run()
    {
        std::vector<std::shared_ptr<Channel>> channels;
        std::vector<pollfd> fds;
        std::vector<std::pair<Channel*, bool>> owners;
        while (!m_stop.load()) {
            channels.clear();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (auto& [id, channel] : m_channels)
                    channels.push_back(channel);
            }
            // Work due now is done; the wait ends when the next is due.
            int waitMs = kMaxWaitMs;
            const int otherMs = OtherWorkDueMs();
            if (otherMs >= 0)
                waitMs = std::min(waitMs, otherMs);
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
            if (poll(fds.data(), fds.size(), std::max(waitMs, m_minWaitMs)) <= 0)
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

    const int m_notFound;
    const int m_minWaitMs;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    const int m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); // -1 when none could be made
    std::atomic<int> m_lastError{0};
};

} // namespace mediaengine
