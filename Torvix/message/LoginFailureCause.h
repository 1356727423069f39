#pragma once
// Why a login failed, as far as the signalling control saw it, in the login's completion request
// and response (their field "failureCause"): no answer from the server, its refusal (the field
// "answer" then holds the server's status and reason phrase), its name not resolved, its
// certificate not trusted, or the connection refused or lost.

#include <cstdint>

namespace Msg {

enum etLoginFailureCause : int32_t {
    eLoginFailureNone = 0,
    eLoginFailureNoAnswer = 1,
    eLoginFailureRefused = 2,
    eLoginFailureNameNotFound = 3,
    eLoginFailureCertificateRefused = 4,
    eLoginFailureConnectionFailed = 5,
};

} // namespace Msg
