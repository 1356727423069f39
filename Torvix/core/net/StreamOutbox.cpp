#include "core/net/StreamOutbox.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace Utils {

namespace {

using Clock = std::chrono::steady_clock;

// A writer looks at its stop and its stall time at least this often.
constexpr int kLongestWaitMs = 1000;

} // namespace

CStreamOutbox::CStreamOutbox(SStream stream, std::function<void(etFailure)> onFailure, const char* threadName,
                             size_t maxBytes, int stallMs)
    : m_stream(std::move(stream)), m_onFailure(std::move(onFailure)), m_threadName(threadName ? threadName : ""),
      m_maxBytes(maxBytes), m_stallMs(stallMs < 1 ? 1 : stallMs)
{
}

CStreamOutbox::~CStreamOutbox()
{
    Stop();
    for (int& end : m_wake) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

const char* CStreamOutbox::Describe(etFailure failure)
{
    switch (failure) {
    case etFailure::eOverflow:
        return "more waits for it than the bound allows";
    case etFailure::eStalled:
        return "it has taken nothing for the stall time";
    default:
        return "a write failed";
    }
}

bool CStreamOutbox::Send(const unsigned char* data, int length)
{
    if (data == nullptr || length < 0)
        return false;
    etFailure failure = etFailure::eWriteFailed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_failed || m_stop)
            return false;
        size_t taken = 0;
        bool failed = false;
        // Written at once only behind nothing kept: the order of the bytes is the order of the sends.
        if (m_kept.empty() && length > 0) {
            const int written = m_stream.write(data, length);
            if (written < 0)
                failed = true;
            else
                taken = static_cast<size_t>(written);
        }
        if (!failed && taken < static_cast<size_t>(length)) {
            const size_t rest = static_cast<size_t>(length) - taken;
            if (m_keptBytes + rest > m_maxBytes) {
                failure = etFailure::eOverflow;
                failed = true;
            } else {
                if (m_kept.empty())
                    m_lastProgress = Clock::now();
                m_kept.emplace_back(reinterpret_cast<const char*>(data) + taken, rest);
                m_keptBytes += rest;
                StartWriterLocked();
                m_changed.notify_all();
            }
        }
        if (!failed)
            return true;
        FailLocked();
    }
    m_onFailure(failure);
    return false;
}

size_t CStreamOutbox::Queued()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_keptBytes;
}

bool CStreamOutbox::WaitEmpty(const std::atomic<int>* run)
{
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        // A failed or stopped outbox has dropped what it kept.
        if (m_failed || m_stop)
            return false;
        if (m_kept.empty())
            return true;
        if (run != nullptr && run->load() != 1)
            return false;
        m_changed.wait_for(guard, std::chrono::milliseconds(100));
    }
}

void CStreamOutbox::Stop()
{
    std::thread writer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
        m_kept.clear();
        m_keptBytes = 0;
        m_frontOffset = 0;
        writer = std::move(m_writer);
        m_changed.notify_all();
    }
    Wake();
    if (writer.joinable()) {
        if (writer.get_id() == std::this_thread::get_id())
            writer.detach();
        else
            writer.join();
    }
}

void CStreamOutbox::StartWriterLocked()
{
    if (m_writer.joinable() || m_stop)
        return;
    if (m_wake[0] < 0 && ::pipe2(m_wake, O_NONBLOCK | O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_writer = std::thread([this] { WriterLoop(); });
}

void CStreamOutbox::Wake()
{
    if (m_wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(m_wake[1], &byte, 1);
    }
}

void CStreamOutbox::FailLocked()
{
    m_failed = true;
    m_kept.clear();
    m_keptBytes = 0;
    m_frontOffset = 0;
    m_changed.notify_all();
}

long CStreamOutbox::WriteKept()
{
    long total = 0;
    while (!m_kept.empty()) {
        std::string& front = m_kept.front();
        const size_t left = front.size() - m_frontOffset;
        const int chunk = static_cast<int>(std::min<size_t>(left, INT_MAX));
        const int written =
            m_stream.write(reinterpret_cast<const unsigned char*>(front.data()) + m_frontOffset, chunk);
        if (written < 0)
            return -1;
        if (written == 0)
            break;
        total += written;
        m_keptBytes -= static_cast<size_t>(written);
        m_frontOffset += static_cast<size_t>(written);
        if (m_frontOffset >= front.size()) {
            m_kept.pop_front();
            m_frontOffset = 0;
        }
    }
    return total;
}

void CStreamOutbox::WriterLoop()
{
    if (!m_threadName.empty())
        ::pthread_setname_np(::pthread_self(), m_threadName.substr(0, 15).c_str());
    for (;;) {
        etFailure failure = etFailure::eWriteFailed;
        int waitMs = 0;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_changed.wait(guard, [this] { return m_stop || m_failed || !m_kept.empty(); });
            if (m_stop || m_failed)
                return;
            const long written = WriteKept();
            const auto now = Clock::now();
            bool failed = written < 0;
            if (written > 0)
                m_lastProgress = now;
            if (!failed && m_kept.empty()) {
                m_changed.notify_all();
                continue;
            }
            if (!failed) {
                const long idleMs =
                    static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastProgress).count());
                if (idleMs >= m_stallMs) {
                    failure = etFailure::eStalled;
                    failed = true;
                } else {
                    waitMs = static_cast<int>(std::min<long>(m_stallMs - idleMs, kLongestWaitMs));
                }
            }
            if (failed) {
                FailLocked();
                guard.unlock();
                m_onFailure(failure);
                return;
            }
        }
        // Waits for room without any lock held: a sender meanwhile keeps its bytes behind these.
        const int descriptor = m_stream.acquire();
        if (descriptor < 0) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (m_stop || m_failed)
                    return;
                FailLocked();
            }
            m_onFailure(etFailure::eWriteFailed);
            return;
        }
        pollfd waits[2] = {{descriptor, POLLOUT, 0}, {m_wake[0], POLLIN, 0}};
        ::poll(waits, m_wake[0] >= 0 ? 2 : 1, waitMs);
        m_stream.release();
        if (m_wake[0] >= 0 && (waits[1].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(m_wake[0], drain, sizeof drain) > 0) {
            }
        }
    }
}

} // namespace Utils
