// Received SIP text as line-library messages.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "external/nqsip/Source/Managers/LMSipMessage.h"

namespace nqsiptest {

// "\n" in a literal stands for CR LF on the wire.
inline std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A wrapper around the parsed wire text; null when the stack does not take it.
inline std::unique_ptr<CSipMessage> ParseWire(const std::string& wire) {
    auto* handle = new com::kelvane::sip::Message();
    if (handle->Parse(wire.data(), (long)wire.size()) != 2) {
        delete handle;
        return nullptr;
    }
    return std::make_unique<CSipMessage>(handle);
}

inline std::unique_ptr<CSipMessage> ParseSip(const std::string& text) { return ParseWire(Crlf(text)); }

// The message as the stack writes it; a failure to write fails the test.
inline std::string MessageText(CSipMessage& m) {
    std::string t;
    EXPECT_TRUE(m.ToText(t));
    return t;
}

} // namespace nqsiptest
