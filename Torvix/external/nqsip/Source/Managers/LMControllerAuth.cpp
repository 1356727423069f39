#include "external/nqsip/Source/Managers/LMControllerAuth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "external/nqsip/Source/Digest/digcalc.h"
#include "external/nqsip/Source/Digest/md5c.h"

namespace {

// Compares without stopping at the first differing byte.
bool SameDigest(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= (unsigned char)(std::tolower((unsigned char)a[i]) ^ (unsigned char)b[i]);
    return diff == 0;
}

bool RightAnswer(const sDigestCredentials& c, const char* method, const char* password)
{
    char nc[9];
    std::snprintf(nc, sizeof nc, "%08x", (unsigned)c.nonceCount);
    HASHHEX ha1, expected, entity;
    std::memset(entity, '0', HASHHEXLEN);
    entity[HASHHEXLEN] = '\0';
    DigestCalcHA1("MD5", c.userName.c_str(), c.realm.c_str(), password, c.nonce.c_str(), c.cnonce.c_str(), ha1);
    DigestCalcResponse(ha1, c.nonce.c_str(), nc, c.cnonce.c_str(), "auth", method, c.uri.c_str(), entity, expected);
    const bool same = SameDigest(c.response, expected);
    std::memset(ha1, 0, sizeof ha1);
    std::memset(expected, 0, sizeof expected);
    return same;
}

std::string Plain(const char* userName)
{
    std::string user = userName ? userName : "";
    if (user.rfind("sip:", 0) == 0)
        user.erase(0, 4);
    return user;
}

} // namespace

void CControllerChallenge::Expire(uint32_t now)
{
    while (!mNonces.empty() && now - mNonces.front().issued > kNonceLifetimeSeconds) {
        mSpent.push_back(mNonces.front().value);
        mNonces.pop_front();
    }
    while (mSpent.size() > kMaxNonces)
        mSpent.pop_front();
}

bool CControllerChallenge::Issue(std::string& nonce, uint32_t now)
{
    Expire(now);
    uint8_t bytes[16];
    if (!NQSIP::RandomBytes(bytes, sizeof bytes))
        return false;
    char hex[2 * sizeof bytes + 1];
    for (size_t i = 0; i < sizeof bytes; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    nonce = hex;
    // A flood of unanswered requests pushes out the oldest nonce, never grows the store.
    if (mNonces.size() >= kMaxNonces) {
        mSpent.push_back(mNonces.front().value);
        mNonces.pop_front();
    }
    mNonces.push_back({nonce, now});
    return true;
}

eDigestVerdict CControllerChallenge::Check(const sDigestCredentials& c, const char* method, const char* userName,
                                           const char* password, const char* realm, uint32_t now)
{
    Expire(now);
    if (c.nonce.empty() || c.response.empty())
        return eDigestVerdict::Missing;
    if (strcasecmp(c.scheme.c_str(), "digest") != 0 || (!c.algorithm.empty() && strcasecmp(c.algorithm.c_str(), "MD5") != 0) ||
        strcasecmp(c.qop.c_str(), "auth") != 0 || c.cnonce.empty() || c.nonceCount == 0 || c.uri.empty())
        return eDigestVerdict::Wrong;
    if (password == nullptr || *password == 0 || c.userName != Plain(userName) || c.realm != (realm ? realm : ""))
        return eDigestVerdict::Wrong;
    auto outstanding = std::find_if(mNonces.begin(), mNonces.end(),
                                    [&](const sNonce& n) { return n.value == c.nonce; });
    if (outstanding == mNonces.end()) {
        const bool spent = std::find(mSpent.begin(), mSpent.end(), c.nonce) != mSpent.end();
        if (!spent)
            return eDigestVerdict::UnknownNonce;
        return RightAnswer(c, method, password) ? eDigestVerdict::Stale : eDigestVerdict::Wrong;
    }
    mSpent.push_back(outstanding->value);
    mNonces.erase(outstanding);
    Expire(now);
    return RightAnswer(c, method, password) ? eDigestVerdict::Proven : eDigestVerdict::Wrong;
}

std::string ControllerRealm(const char* registrarRealm, const char* lineSetName)
{
    if (registrarRealm != nullptr && *registrarRealm != 0)
        return registrarRealm;
    std::string name = lineSetName ? lineSetName : "";
    const size_t colon = name.find(':');
    if (name.rfind("sip:", 0) == 0 || name.rfind("sips:", 0) == 0)
        name.erase(0, colon + 1);
    const size_t at = name.find('@');
    if (at != std::string::npos)
        name.erase(0, at + 1);
    const size_t end = name.find_first_of(":;>");
    if (end != std::string::npos)
        name.erase(end);
    return name;
}
