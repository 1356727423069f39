#pragma once
// The SIP message trace: "SIPMessages.txt" in a log folder, secrets masked, one entry one write.

#include <atomic>
#include <cstdint>

#include "core/StringW.h"

namespace Control {

class CSipMessageTrace {
public:
    explicit CSipMessageTrace(const Utils::CStringW& logDirectory); // creates the sink, not started
    ~CSipMessageTrace();
    CSipMessageTrace(const CSipMessageTrace&) = delete;
    CSipMessageTrace& operator=(const CSipMessageTrace&) = delete;
    void Start();  // the file logger's Start
    void End();    // the file logger's End
    void Backup(); // the file logger's Backup
    bool IsStarted() const;
    // one entry, only while started and the core logger's level is 7 or more
    void Write(bool sent, const char* bytes, int length, const char* address, uint16_t port);

private:
    Utils::CStringW m_sLogDirectory;
    std::atomic<bool> m_bStarted{false};
};

} // namespace Control
