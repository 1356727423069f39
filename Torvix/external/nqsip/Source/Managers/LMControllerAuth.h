// The call server proves itself to the phone: a request that would make the phone act (a control
// REFER, a message-summary NOTIFY) is challenged with a digest over the line's own credentials,
// which the server knows, and is carried out only on a correct answer.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

// The digest fields of an Authorization header, as received.
struct sDigestCredentials {
    std::string scheme;
    std::string userName;
    std::string realm;
    std::string nonce;
    std::string uri;
    std::string response;
    std::string algorithm;
    std::string qop;
    std::string cnonce;
    uint32_t nonceCount = 0;
};

enum class eDigestVerdict {
    Proven,
    // No credentials, or credentials for a nonce this phone never gave or no longer holds (the
    // answer is a fresh challenge).
    Missing,
    UnknownNonce,
    // The right answer to a nonce that has expired or was used already: challenged again, stale.
    Stale,
    // A wrong answer, another user or realm, or an algorithm or qop this phone did not offer.
    Wrong
};

class CControllerChallenge {
public:
    // Outstanding nonces at most, and how long one may be answered.
    static constexpr size_t kMaxNonces = 32;
    static constexpr uint32_t kNonceLifetimeSeconds = 30;

    // A fresh nonce, kept as outstanding from `now`; false without a random source.
    bool Issue(std::string& nonce, uint32_t now);
    // Checks credentials against the line's user name, password and realm; a nonce is answered
    // once only, right or wrong.
    eDigestVerdict Check(const sDigestCredentials& credentials, const char* method, const char* userName,
                         const char* password, const char* realm, uint32_t now);
    size_t Outstanding() const { return mNonces.size(); }

private:
    struct sNonce {
        std::string value;
        uint32_t issued = 0;
    };
    void Expire(uint32_t now);
    std::deque<sNonce> mNonces;
    // Recently answered or expired nonces, so that their right answers get a stale challenge.
    std::deque<std::string> mSpent;
};

// The realm a line's challenge names: the realm its registrar challenged it with, else the domain.
std::string ControllerRealm(const char* registrarRealm, const char* lineSetName);
