// Helpers shared by the SIP stack tests: a log capture and builder-to-string.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "com/kelvane/sip/base/SipBase.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace siptest {

// Installs a log hook for the lifetime of the object and keeps every line.
class LogCapture {
public:
    LogCapture() {
        s_lines = &m_lines;
        com::kelvane::sip::Log = &LogCapture::hook;
    }
    ~LogCapture() {
        com::kelvane::sip::Log = nullptr;
        s_lines = nullptr;
    }
    bool contains(std::string const& aText) const {
        for (auto const& l : m_lines)
            if (l.find(aText) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> const& lines() const { return m_lines; }

private:
    static void hook(int, char const* aWhere, char const* aText) {
        if (s_lines) s_lines->push_back(std::string(aWhere ? aWhere : "") + "|" + (aText ? aText : ""));
    }
    std::vector<std::string> m_lines;
    static inline std::vector<std::string>* s_lines = nullptr;
};

// A store released through its reference count when the pointer goes.
struct StoreDeleter {
    void operator()(com::kelvane::sip::RStore* s) const { s->Free(); }
};
using StorePtr = std::unique_ptr<com::kelvane::sip::RStore, StoreDeleter>;

// The text in a heap block of exactly its size: nothing follows it, not even a NUL, so
// that the address sanitizer sees any read past its end.
struct Exact {
    explicit Exact(std::string const& aText) : bytes(aText.begin(), aText.end()) {}
    com::kelvane::sip::Parser parser() const {
        com::kelvane::sip::Parser p;
        p.Init(bytes.data(), (long)bytes.size(), 0);
        return p;
    }
    com::kelvane::sip::SubStr slice() const { return com::kelvane::sip::SubStr(bytes.data(), (long)bytes.size()); }
    std::vector<char> bytes;
};

// A string8 as text; a null one shows as "<null>".
inline std::string orNull(com::kelvane::sip::string8 s) { return s.isNull() ? "<null>" : std::string(s.toString()); }

inline std::string text(com::kelvane::sip::Builder const& aBuilder) {
    return std::string(aBuilder.getBuffer() ? aBuilder.getBuffer() : "", (size_t)aBuilder.getLength());
}

} // namespace siptest
