#pragma once
// The SIP message trace: every SIP message the adaptor sends or receives, written as one entry
// into "SIPMessages.txt" of a log folder, with the secrets it carries masked.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/FileLogger.h"
#include "core/StringW.h"

namespace Control {

class CSipMessageTrace {
public:
    // The trace file is the folder directly followed by "SIPMessages.txt" (the folder ends with
    // its separator); the sink is made, not started.
    explicit CSipMessageTrace(const Utils::CStringW& logDirectory);
    ~CSipMessageTrace();
    CSipMessageTrace(const CSipMessageTrace&) = delete;
    CSipMessageTrace& operator=(const CSipMessageTrace&) = delete;

    void Start();
    void End();
    void Backup();
    bool IsStarted() const;

    // One entry, only while started and the core logger's level is 7 or more.
    void Write(bool sent, const char* bytes, int length, const char* address, uint16_t port);

private:
    // One lock for the sink: an entry is written whole, and Start/End/Backup never meet a write.
    mutable std::mutex m_lock;
    Utils::CStringW m_folder;
    Utils::CFileLogger m_sink;
    // Read without the lock to skip the masking of messages nobody traces.
    std::atomic<bool> m_started{false};
};

} // namespace Control
