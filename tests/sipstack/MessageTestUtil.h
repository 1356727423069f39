// Helpers for the message, body and header tests: the test-data corpus, parsing a text
// into a fresh message and building a message back to text.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/message/Message.h"

namespace siptest {

#ifndef SIPSTACK_TEST_DATA_DIR
#define SIPSTACK_TEST_DATA_DIR ORSAVEL_TEST_DIR "/data"
#endif

inline std::string dataFile(std::string const& aName) {
    std::ifstream f(std::string(SIPSTACK_TEST_DATA_DIR) + "/" + aName, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// "\n" written in a test literal stands for CR LF on the wire.
inline std::string crlf(std::string const& aText) {
    std::string out;
    for (char c : aText) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

inline int parse(com::kelvane::sip::Message& aMessage, std::string const& aText) {
    return aMessage.Parse(aText.data(), (long)aText.size());
}

inline std::string build(com::kelvane::sip::Message& aMessage) {
    com::kelvane::sip::Builder b;
    if (!aMessage->Build(&b)) return "<build failed>";
    return text(b);
}

} // namespace siptest
