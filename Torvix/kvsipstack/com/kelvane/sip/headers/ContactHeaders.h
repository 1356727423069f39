// Contact and the caller-preference headers Accept-Contact, Reject-Contact and
// Request-Disposition.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/URI.h"

namespace com::kelvane::sip {

// Keeps one address plus the Contact parameters it knows in fields of their own. Values reach
// those fields through the setters or through MapParam, and the texts are rstring members, so
// FromWire and ToWire are overridden here as well as Copy.
class ContactHeader : public ParamHeader {
public:
    explicit ContactHeader(RStore* aStore);

    Address* getAddress() { return &m_address; }
    int setAddress(URI* aURI, char const* aDisplayName);
    long getExpires() const { return m_expires; }
    // Narrowed to 32 bits, so the caller keeps the value within int32_t; -1 is the value a new
    // header starts with.
    void setExpires(long aExpires) { m_expires = (int32_t)aExpires; }
    float getQValue() const { return m_q; }
    void setQValue(float aQ) { m_q = aQ; }
    int getIsFocus() const { return m_isFocus; }
    // The low bit alone is kept, as in the other flag setters: 1 gives 1, but 2 & 1 gives 0. Pass
    // 0 or 1, not an arbitrary non-zero value.
    void setIsFocus(int aFlag) { m_isFocus = aFlag & 1; }
    void setAdjunctOrigination(int aFlag) { m_adjunct = aFlag & 1; }
    int getAdjunctOrigination() const { return m_adjunct; }
    void setKelvaneZJKeepMPro(int aFlag) { m_keepMPro = aFlag & 1; }
    int getKelvaneZJKeepMPro() const { return m_keepMPro; }
    // Stored in 16 bits, so the usable range is 0 to 65535; 65537 would be kept as 1.
    void setKelvaneZJLine(unsigned long aLine) { m_line = (uint16_t)aLine; }
    unsigned long getKelvaneZJLine() const { return m_line; }
    int setUriUser(char const* aText) { return set(m_uriUser, aText); }
    int setUriDomain(char const* aText) { return set(m_uriDomain, aText); }
    string8 getUriUser() const { return string8(m_uriUser); }
    string8 getUriDomain() const { return string8(m_uriDomain); }
    string8 getRedirectingProxy() const { return string8(m_redirectingProxy); }
    // A '*' read as the value, or a Contact given no address at all.
    bool isWildcard() const;

    virtual int AddFeatureTags(Builder& aBuilder);
    int Parse(Parser& aParser) override { return parse(aParser, true); }
    // The general reader alone, without the one-pass reader of the usual form: what
    // that one must give for every value it takes.
    int ParseGeneral(Parser& aParser) { return parse(aParser, false); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    // Parse passes true for aPlain and ParseGeneral passes false, so both entry points share this
    // one body and can be compared on the same input.
    int parse(Parser& aParser, bool aPlain);
    int set(rstring& aField, char const* aText);
    rstring* texts(int aIndex);

    Address m_address;
    // -1 lies outside the 0 to 1 range of a q-value, which keeps "not given" distinct from a real
    // q of 0.
    float m_q = -1;
    int32_t m_expires = -1;
    uint8_t m_isFocus = 0;
    uint8_t m_adjunct = 0;
    uint8_t m_keepMPro = 0;
    uint16_t m_line = 0;
    uint8_t m_star = 0;  // the value read was '*'
    rstring m_redirectingProxy, m_uriUser, m_uriDomain;
    rstring m_gmtOffset, m_jsVer, m_model, m_sn, m_firmware;
};

// Accept-Contact and Reject-Contact: '*' and feature parameters.
class CallerPrefHeader : public ParamHeader {
public:
    CallerPrefHeader(RStore* aStore, Type aType, long aRoom) : ParamHeader(aStore, aType, aRoom) {}
    // Signed 16 bits here, so at most 32767, while ContactHeader keeps its line unsigned.
    short getKelvaneZJLine() const { return m_line; }
    bool getRequire() const { return m_require; }
    bool getExplicit() const { return m_explicit; }
    int Parse(Parser& aParser) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int16_t m_line = 0;
    bool m_require = false;
    bool m_explicit = false;
    rstring m_termReaction;
};

// Parse, Copy and the wire conversions are inherited; Build and MapParam are separate for
// Accept-Contact and Reject-Contact. The m_termReaction text sits in the shared base, but its
// getter is offered here and not on RejectContactHeader.
class AcceptContactHeader : public CallerPrefHeader {
public:
    explicit AcceptContactHeader(RStore* aStore) : CallerPrefHeader(aStore, ACCEPT_CONTACT, 3) {}
    string8 getKelvaneZJTermReaction() const { return string8(m_termReaction); }
    int Build(Builder& aBuilder) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
};

class RejectContactHeader : public CallerPrefHeader {
public:
    explicit RejectContactHeader(RStore* aStore) : CallerPrefHeader(aStore, REJECT_CONTACT, 2) {}
    int Build(Builder& aBuilder) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
};

// Derives from Header directly, not ParamHeader: the whole value is a set of directive bits and
// has no parameter list.
class RequestDispositionHeader : public Header {
public:
    // Tied to the mask in setDirectives: 12 entries need 12 bits, and 0xFFF is (1 << 12) - 1.
    // Change both together.
    enum { DIRECTIVE_COUNT = 12 };
    static char const* const mDirectiveMap[DIRECTIVE_COUNT];
    explicit RequestDispositionHeader(RStore* aStore) : Header(aStore, REQUEST_DISPOSITION) {}
    uint32_t getDirectives() const { return m_directives; }
    // Bits above the twelfth are dropped, so 0x1001 is stored as 0x001.
    void setDirectives(uint32_t aBits) { m_directives = aBits & 0xFFF; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    uint32_t m_directives = 0;
};

} // namespace com::kelvane::sip
