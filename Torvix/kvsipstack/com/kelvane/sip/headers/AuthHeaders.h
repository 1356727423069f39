// Digest challenge and credential headers (WWW-Authenticate, Proxy-Authenticate,
// Authorization, Proxy-Authorization) and Authentication-Info.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/URI.h"

namespace com::kelvane::sip {

class AuthenticationHeader : public ParamHeader {
public:
    AuthenticationHeader(RStore* aStore, Type aType);

    string8 getRealm() const { return string8(m_realm); }
    string8 getNonce() const { return string8(m_nonce); }
    string8 getOpaque() const { return string8(m_opaque); }
    string8 getQop() const { return string8(m_qop); }
    string8 getAlgorithm() const { return string8(m_algorithm); }
    string8 getUsername() const { return string8(m_username); }
    string8 getResponse() const { return string8(m_response); }
    string8 getCNonce() const { return string8(m_cnonce); }
    string8 getScheme() const { return string8(m_scheme); }
    bool getStale() const { return m_stale; }
    bool isDigest() const { return m_digest; }
    long getNonceCount() const { return m_nc; }
    URI& getURI() { return m_uri; }

    void setIsDigest(int aDigest) { m_digest = aDigest != 0; }
    int setScheme(char const* aText) { return set(m_scheme, aText); }
    int setUsername(char const* aText) { return set(m_username, aText); }
    int setRealm(char const* aText) { return set(m_realm, aText); }
    int setNonce(char const* aText) { return set(m_nonce, aText); }
    int setResponse(char const* aText) { return set(m_response, aText); }
    int setCNonce(char const* aText) { return set(m_cnonce, aText); }
    int setOpaque(char const* aText) { return set(m_opaque, aText); }
    int setQop(char const* aText) { return set(m_qop, aText); }
    int setAlgorithm(char const* aText) { return set(m_algorithm, aText); }
    int setURI(URI& aURI);
    void setNonceCount(long aCount) { m_nc = (int32_t)aCount; }
    void setStale(bool aStale) { m_stale = aStale; }

    int Parse(Parser& aParser) override;
    // The value only: scheme and parameters.
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int CopyHelper(Header* aFrom);
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int set(rstring& aField, char const* aText);
    int buildLine(Builder& aBuilder);
    // While the header is read: whether the mapped name numbered aField came before. A name
    // given twice keeps its first value, so the header is written back as every reader of
    // the first one took it; setters and setParameter still replace.
    bool repeated(unsigned aField);

    bool m_digest = false;
    rstring m_scheme;
    URI m_uri;
    rstring m_realm, m_domain, m_nonce, m_opaque, m_qop, m_algorithm, m_response, m_username, m_cnonce,
        m_signature, m_signedBy, m_ik, m_ck, m_integrityProtected;
    int32_t m_nc = 0;
    bool m_stale = false;
    bool m_reading = false;
    uint32_t m_seen = 0;  // one bit for each mapped name read so far
};

#define KV_AUTH_CLASS(Cls, TypeEnum)                                                   \
    class Cls : public AuthenticationHeader {                                          \
    public:                                                                            \
        explicit Cls(RStore* aStore) : AuthenticationHeader(aStore, TypeEnum) {}       \
        int Build(Builder& aBuilder) override { return buildLine(aBuilder); }          \
        int Parse(Parser& aParser) override {                                          \
            traceParse(#Cls "::Parse");                                                \
            return AuthenticationHeader::Parse(aParser);                               \
        }                                                                              \
    };
KV_AUTH_CLASS(AuthorizationHeader, AUTHORIZATION)
KV_AUTH_CLASS(ProxyAuthenticateHeader, PROXY_AUTHENTICATE)
KV_AUTH_CLASS(ProxyAuthorizationHeader, PROXY_AUTHORIZATION)
KV_AUTH_CLASS(WWWAuthenticateHeader, WWW_AUTHENTICATE)
#undef KV_AUTH_CLASS

class AuthenticationInfoHeader : public ParamHeader {
public:
    explicit AuthenticationInfoHeader(RStore* aStore) : ParamHeader(aStore, AUTHENTICATION_INFO, 2) {}
    string8 getQop() const { return string8(m_qop); }
    string8 getRspAuth() const { return string8(m_rspauth); }
    string8 getCNonce() const { return string8(m_cnonce); }
    long getNonceCount() const { return m_nc; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_qop, m_rspauth, m_cnonce;
    int32_t m_nc = 0;
    bool m_reading = false;
    uint32_t m_seen = 0;  // one bit for each mapped name read so far
};

} // namespace com::kelvane::sip
