#pragma once
// parec on a PulseAudio monitor (16 kHz mono), read 10 ms at a time as it records: when a tone was
// first heard since the last Arm, whether the sink has been silent for a while, and the samples
// of the last half minute. The daemon is the one PULSE_SERVER names (PulseDaemon sets it).

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peertest {

class SinkMonitor {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;

    // monitor: the source to read ("orsavel_a.monitor"); loud: the peak of a 10 ms chunk that
    // counts as heard.
    explicit SinkMonitor(const std::string& monitor, int loud = 1000) : m_loud(loud)
    {
        int fds[2];
        // Close-on-exec, so that no other child started meanwhile keeps the pipe open.
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], STDOUT_FILENO);
            close(fds[0]);
            close(fds[1]);
            execl("/usr/bin/parec", "parec", "-d", monitor.c_str(), "--raw", "--rate=16000", "--channels=1",
                  "--format=s16le", "--latency-msec=10", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0) {
            close(fds[0]);
            return;
        }
        m_fd = fds[0];
        m_thread = std::thread([this] { Run(); });
    }
    ~SinkMonitor()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    SinkMonitor(const SinkMonitor&) = delete;
    SinkMonitor& operator=(const SinkMonitor&) = delete;

    // Forgets when the tone was first heard.
    void Arm()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_first.reset();
    }
    // When a loud chunk first came since the last Arm.
    std::optional<Clock::time_point> First()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_first;
    }
    // Whether chunks come, and none was loud for the last `ms`.
    bool SilentFor(int ms)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_chunks > 0 && Clock::now() - m_lastLoud > std::chrono::milliseconds(ms);
    }
    bool Reading()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_chunks > 0;
    }
    // Samples read so far (all of them, also those no longer kept).
    size_t Samples()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return static_cast<size_t>(m_chunks) * kChunk;
    }
    // The samples kept: the last half minute.
    std::vector<int16_t> Recorded()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::vector<int16_t>(m_samples.begin(), m_samples.end());
    }

private:
    static constexpr size_t kChunk = kRate / 100;
    static constexpr size_t kKept = kRate * 30;

    void Run()
    {
        std::vector<int16_t> chunk(kChunk);
        size_t filled = 0;
        for (;;) {
            const ssize_t n = read(m_fd, reinterpret_cast<char*>(chunk.data()) + filled, kChunk * 2 - filled);
            if (n <= 0)
                return;
            filled += static_cast<size_t>(n);
            if (filled < kChunk * 2)
                continue;
            filled = 0;
            int peak = 0;
            for (int16_t s : chunk)
                peak = std::max(peak, std::abs(static_cast<int>(s)));
            const Clock::time_point now = Clock::now();
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_chunks;
            m_samples.insert(m_samples.end(), chunk.begin(), chunk.end());
            if (m_samples.size() > kKept)
                m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(m_samples.size() - kKept));
            if (peak > m_loud) {
                m_lastLoud = now;
                if (!m_first)
                    m_first = now;
            }
        }
    }

    const int m_loud;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_thread;
    std::mutex m_lock;
    std::optional<Clock::time_point> m_first;
    Clock::time_point m_lastLoud{};
    long m_chunks = 0;
    std::deque<int16_t> m_samples;
};

} // namespace peertest
