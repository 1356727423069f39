#include "manager/signal/SipMessageTrace.h"

// Placeholder until the trace writer lands: keeps the started state, writes nothing.
namespace Control {

CSipMessageTrace::CSipMessageTrace(const Utils::CStringW& logDirectory) : m_sLogDirectory(logDirectory) {}
CSipMessageTrace::~CSipMessageTrace() = default;
void CSipMessageTrace::Start() { m_bStarted = true; }
void CSipMessageTrace::End() { m_bStarted = false; }
void CSipMessageTrace::Backup() {}
bool CSipMessageTrace::IsStarted() const { return m_bStarted; }
void CSipMessageTrace::Write(bool, const char*, int, const char*, uint16_t) {}

} // namespace Control
