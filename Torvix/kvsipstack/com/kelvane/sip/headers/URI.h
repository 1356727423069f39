// SIP, SIPS, tel and other URIs, and addresses (a URI with a display name).
#pragma once

#include <cstdint>
#include <cstring>

#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/headers/NetAddress.h"
#include "com/kelvane/sip/headers/Parameters.h"

namespace com::kelvane::sip {

class URI : public Parameters, public NetAddress {
public:
    // Both bases derive from SipBase: name the allocation functions once.
    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}

    URI() = default;
    // Inline: every address header and every message makes one.
    explicit URI(RStoreBase* aStore) : Parameters(2), NetAddress(aStore) {}
    URI(URI const& aOther);
    URI& operator=(URI const& aOther);
    int setURI(URI const* aOther);
    int Copy(URI const& aOther);

    int setURI(char const* aText);
    int setURI(char const* aText, Scheme::Type aScheme);
    int Parse(SubStr const& aText);
    int Parse(Parser& aParser);
    int ParseWithScheme(Parser& aParser, Scheme aScheme);
    // aHost, when given, gets the host run measured where no user part was found.
    int ParseUserInfo(Parser& aParser, HostRun* aHost = nullptr);
    int ParseURIParameter(Parser& aParser);
    int MapParam(FastHash& aName, SubStr& aValue) override;
    int ParseUrn(Parser& aParser);

    int Build(Builder& aBuilder) const;
    char* toString(char* aOut, long aSize) const;
    void Clear();
    int CopyTo(RStoreBase* aStore);
    VBase* ToWire() override;
    VBase* FromWire() override;

    Scheme getSchemeType() const { return m_scheme; }
    void setScheme(Scheme aScheme) { m_scheme = aScheme; }
    // The scheme as written for a scheme outside the table (null otherwise).
    string8 getSchemeText() const { return string8(m_schemeText); }
    // Everything after the scheme's colon, for a URI kept as written (http, https and
    // other URIs that do not read as user, host and parameters); null otherwise.
    string8 getTextAfterScheme() const { return string8(m_rest); }
    bool isSipURI() const { return m_scheme == Scheme::SIP || m_scheme == Scheme::SIPS; }
    string8 getUser() const { return string8(m_user); }
    int setUser(char const* aUser);
    string8 getPassword() const { return string8(m_password); }
    string8 getHost() const { return NetAddress::getHost(); }
    int setHost(char const* aHost) { return NetAddress::setHost(aHost); }
    NetAddress* getHostInfo() { return this; }
    Transport getTransportType() const { return getTransport(); }
    bool isValid() const { return !m_host.isNull(); }
    int setParameter(char const* aName, char const* aValue);
    using Parameters::setParameter;
    long getHeaderCount() const { return m_headerCount; }
    string8 getHeaders() const { return string8(m_headers); }
    int setHeaders(char const* aText, long aCount);
    bool hasLrParam() const { return m_lr > 0; }
    void setLr(bool aLr) { m_lr = aLr ? 1 : 0; }
    bool hasECMA355Param() const { return m_ecma355 != 0; }
    long getTtl() const { return m_ttl; }
    User getUserType() const { return m_userType; }
    string8 getUserParam() const { return string8(m_userParam); }
    string8 getMethodParam() const { return string8(m_method); }
    string8 getMAddr() const { return string8(m_maddr); }
    string8 getUui() const { return string8(m_uui); }
    string8 getOuri() const { return string8(m_ouri); }
    string8 getUrnFeature() const { return string8(m_urnFeature); }
    // The target's address without its scheme (the stored text keeps it for writing).
    string8 getUrnTarget() const {
        char const* target = m_urnTarget.c_str();
        char const* colon = target ? std::strchr(target, ':') : nullptr;
        return string8(colon ? colon + 1 : target);
    }
    string8 getUrnHeader() const { return string8(m_urnHeader); }
    string8 getPhoneNumber() const;
    int getPhoneNumber(PhoneNumber& aNumber) const;
    int setPhoneNumber(char const* aNumber);
    int setPhoneNumber(SubStr const& aNumber);
    int setPhoneNumber(PhoneNumber* aNumber);
    int setSipURI(char const* aHost, int aSecure);
    int setAbsoluteURI(char const* aText);

    // The URI parameter name of the ECMA-355 new-SDP-by-ingress feature tag.
    static char const* const kEcma355Param;

    // The usual SIP URI, sip:user@host or sips:user@host with an optional port and
    // nothing else, and for an address the display name before it; measured in place.
    struct Plain {
        char const* name = nullptr;
        long nameLength = 0;
        char const* user = nullptr;
        long userLength = 0;
        char const* host = nullptr;  // right after the user's '@'
        long hostLength = 0;
        bool named = false;
        bool secure = false;
        int32_t port = -1;  // -1: none written
        char const* end = nullptr;  // just past the URI (or the address's '>')
    };
    // The usual SIP URI at aText, up to aEnd; false for any other form.
    static bool measurePlainSip(char const* aText, char const* aEnd, Plain& aOut);
    // Keeps the URI that measurePlainSip found, field for field as the general reader
    // keeps it; false when the store could not take it.
    bool keepPlainSip(Plain const& aPlain);

protected:
    // Copies the known-parameter and string fields of another URI (store handling by caller).
    void copyFields(URI const& aOther);
    // ParseUserInfo, inlined into the URI readers.
    int readUserInfo(Parser& aParser, HostRun* aHost);
    // Keeps the rest of the URI, up to '>' or the line end, as written.
    int keepRest(Parser& aParser);
    // ParseURIParameter; with aKeep false the parameters are only stepped over, offered to no one.
    int readURIParameters(Parser& aParser, bool aKeep);

    Scheme m_scheme;
    User m_userType;
    rstring m_uui;
    rstring m_maddr;
    rstring m_method;
    rstring m_user;
    rstring m_userParam;
    rstring m_password;
    rstring m_ouri;
    rstring m_urnFeature;
    rstring m_urnTarget;
    rstring m_urnHeader;
    int16_t m_ttl = 0;
    uint8_t m_lr = 0;
    uint8_t m_headerCount = 0;
    rstring m_headers;
    uint8_t m_ecma355 = 0;
    rstring m_schemeText;
    rstring m_rest;
    // Set while parsing when a numeric parameter does not fit its field.
    bool m_badNumber = false;
};

class Address : public URI {
public:
    Address() = default;
    explicit Address(RStoreBase* aStore) : URI(aStore) {}
    Address(Address const& aOther) = default;

    URI* getURI() { return this; }
    URI const* getURI() const { return this; }
    string8 getDisplayName() const { return string8(m_displayName); }
    int setDisplayName(char const* aName);
    int setAddress(URI const* aURI, char const* aName);
    int Parse(Parser& aParser);
    int Parse(SubStr const& aText);
    int ParseDisplayName(Parser& aParser);
    int ParseNameOrAddress(Parser& aParser);
    int Build(Builder& aBuilder) const;
    int Copy(Address* aOther);
    int CopyTo(RStoreBase* aStore);
    bool operator==(Address const& aOther) const;
    VBase* ToWire() override;
    VBase* FromWire() override;

    // The usual form of a name-addr, measured in place before anything is stored: a
    // display name of plain words or quoted without escapes (or none), then the usual
    // SIP URI in angle brackets with nothing else. False for any other form, which the
    // general reader takes.
    static bool measurePlain(char const* aText, long aLeft, Plain& aOut);
    // Keeps what measurePlain found, field for field as the general reader keeps it;
    // false when the store could not take a text (the general reader then reads it).
    bool keepPlain(Plain const& aPlain);

protected:
    rstring m_displayName;
};

} // namespace com::kelvane::sip
