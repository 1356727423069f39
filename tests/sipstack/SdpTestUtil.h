// Helpers of the SDP tests: a description read from a body inside a message of its own.
#pragma once

#include <string>

#include "SipTestUtil.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"

namespace sdptest {

using namespace com::kelvane::sip;

// Lines written with "\n" become lines ending in CR LF.
inline std::string crlf(std::string const& aText) {
    std::string out;
    for (char c : aText) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A message with a fresh description, and the result of reading a body into it.
struct Body {
    explicit Body(std::string const& aBody, long aStoreSize = 32768)
        : text(aBody), exact(aBody), msg(Message::Create(aStoreSize, _Message::SLOT_COUNT)) {
        sdp = msg->createSessionDescription();
        if (sdp) {
            Parser p = exact.parser();
            result = sdp->Parse(p);
        }
    }
    std::string build() const {
        Builder b;
        sdp->Build(b);
        return siptest::text(b);
    }
    SessionDescription* operator->() const { return sdp; }
    std::string text;
    siptest::Exact exact;
    Message msg;
    SessionDescription* sdp = nullptr;
    int result = -1;
};

} // namespace sdptest
