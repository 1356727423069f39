#pragma once
// What a stream has not taken yet, written in order by a thread of the outbox's own, so that no
// sender ever waits for a peer that reads slowly or not at all (and so never under a lock it holds).
// An outbox fails once: when what waits would pass its bound, when the stream takes nothing for its
// stall time, or when a write fails. Its bytes are then dropped, every later send is refused, and
// the owner's failure callback runs once, with no lock of the outbox held (on the sender's thread
// for an overflow, on the writer's otherwise); the owner closes its stream there, so that the
// stream's reader reports the loss as a closed connection does.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Utils {

class CStreamOutbox {
public:
    static constexpr size_t kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultStallMs = 30000;

    enum class etFailure { eOverflow, eStalled, eWriteFailed };

    // What the outbox writes to. write takes at most length bytes without waiting: the count it
    // took (0 when the stream takes nothing now), or -1 on a failed stream; a stream that takes a
    // message whole or not at all (TLS) is handed the same bytes again until it does. acquire gives
    // the descriptor to wait on for room, kept open until release (-1: closed, nothing to release).
    struct SStream {
        std::function<int(const unsigned char* data, int length)> write;
        std::function<int()> acquire;
        std::function<void()> release;
    };

    CStreamOutbox(SStream stream, std::function<void(etFailure)> onFailure, const char* threadName,
                  size_t maxBytes = kDefaultMaxBytes, int stallMs = kDefaultStallMs);
    ~CStreamOutbox();
    CStreamOutbox(const CStreamOutbox&) = delete;
    CStreamOutbox& operator=(const CStreamOutbox&) = delete;

    // Writes what the stream takes now and keeps the rest, in order, for the writer: true when every
    // byte was taken or kept; false when the outbox has failed, or the bytes would pass its bound
    // (which fails it).
    bool Send(const unsigned char* data, int length);
    // Bytes kept and not yet taken by the stream.
    size_t Queued();
    bool HasFailed() const { return m_failed.load(); }
    // Waits until every kept byte has been taken, the outbox has failed or stopped, or run turns 0
    // (looked at every 100 ms); true when every byte was taken. Never waits longer than the stall
    // time without progress, since the writer fails the outbox then.
    bool WaitEmpty(const std::atomic<int>* run = nullptr);
    // Ends the writer and waits for it; what is still kept is dropped. Not from the failure callback.
    void Stop();

    // Failure names for log lines.
    static const char* Describe(etFailure failure);

private:
    void WriterLoop();
    // Under m_lock: writes from the front of the kept bytes until the stream takes no more; -1 on a
    // failed write, else the bytes taken.
    long WriteKept();
    // Marks the outbox failed and drops its bytes, under m_lock; the caller runs the callback after.
    void FailLocked();
    void Wake();
    // Under m_lock: the writer and its wake-up pipe are made when the first byte is kept.
    void StartWriterLocked();

    SStream m_stream;
    std::function<void(etFailure)> m_onFailure;
    std::string m_threadName;
    const size_t m_maxBytes;
    const int m_stallMs;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::string> m_kept;
    size_t m_frontOffset = 0;
    size_t m_keptBytes = 0;
    // When the stream last took bytes (or the first byte was kept): the stall time runs from here.
    std::chrono::steady_clock::time_point m_lastProgress;
    std::atomic<bool> m_failed{false};
    bool m_stop = false;
    std::thread m_writer;
    int m_wake[2] = {-1, -1};
};

} // namespace Utils
