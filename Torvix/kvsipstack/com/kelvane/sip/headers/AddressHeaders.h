// Headers whose value is one name-addr followed by header parameters: From, To,
// Route, Record-Route, Reply-To, Referred-By, Refer-To, P-Asserted-Identity,
// P-Preferred-Identity, P-Called-Party-ID and Diversion.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/URI.h"

namespace com::kelvane::sip {

class AddressHeader : public Header, public Address {
public:
    KV_PLACED_OBJECT
    // Inline: every address header of every message is made through it.
    AddressHeader(RStore* aStore, Header::Type aType, long aRoom)
        : Header(aStore, aType), Address(static_cast<RStoreBase*>(aStore)), m_params(aRoom) {}

    int setAddress(URI const* aURI, Scheme aScheme, char const* aDisplayName);
    int setAddress(char const* aURI, Scheme aScheme, char const* aDisplayName);
    Address* getAddress() { return this; }
    Parameters& getHeaderParameters() { return m_params; }

    // The name-addr only: display name and the URI in angle brackets.
    int Build(Builder& aBuilder) override { return Address::Build(aBuilder); }
    // Display name and a URI in angle brackets.
    int Parse(Parser& aParser) override { return Address::Parse(aParser); }
    // The parameters after the name-addr; 0 when the list could not grow. A header
    // that keeps its tag in a field of its own may name it: a ";tag=" as usually
    // written then goes straight there.
    int ParseParams(Parser& aParser, char aSeparator, rstring* aTag = nullptr);
    virtual int Copy(Header* aSource, Header* aDest);
    using Header::Copy;

    // Offered every URI parameter (after the URI's own names) and, through ParseParams,
    // every header parameter.
    int MapParam(FastHash& aName, SubStr& aValue) override {
        return URI::MapParam(aName, aValue) || mapHeaderParam(aName, aValue);
    }
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    // The class's own parameters; the default takes what the URI knows.
    virtual int mapHeaderParam(FastHash& aName, SubStr& aValue) { return URI::MapParam(aName, aValue); }
    RStoreBase* hstore() const { return Header::getStore(); }
    int buildLine(Builder& aBuilder, bool aWithParams);
    // name-addr in any form, then parameters; logs aFailure and gives 0 without one.
    int parseNameAddr(Parser& aParser, char const* aWhere, char const* aFailure);
    int copyBase(AddressHeader const* aSource);

    Parameters m_params;
};

// The address headers with a tag: From and To.
class TaggedAddressHeader : public AddressHeader {
public:
    TaggedAddressHeader(RStore* aStore, Header::Type aType) : AddressHeader(aStore, aType, 2) {}
    string8 getTag() const { return string8(m_tag); }
    int setTag(char const* aTag);
    bool hasTag() const { return present(m_tag); }
    // The general reader alone, without the one-pass reader of the usual form: what
    // that one must give for every value it takes.
    int ParseGeneral(Parser& aParser) { return parseTagged(aParser, "TaggedAddressHeader::ParseGeneral", nullptr, false); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int mapHeaderParam(FastHash& aName, SubStr& aValue) override;
    // The name-addr and its parameters; 0 also when they hold two tags.
    int parseTagged(Parser& aParser, char const* aWhere, char const* aFailure, bool aPlain = true);
    // The usual form, name-addr and at most a tag, read in one pass; false, with
    // nothing read, for any other.
    bool readPlain(Parser& aParser);
    rstring m_tag;
    bool m_secondTag = false;  // a tag came twice (a bare URI's parameters included)
    bool m_bareTag = false;    // "tag" came without a value
};

class FromHeader : public TaggedAddressHeader {
public:
    explicit FromHeader(RStore* aStore) : TaggedAddressHeader(aStore, Header::FROM) {}
    int Parse(Parser& aParser) override;
};

class ToHeader : public TaggedAddressHeader {
public:
    explicit ToHeader(RStore* aStore) : TaggedAddressHeader(aStore, Header::TO) {}
    int Parse(Parser& aParser) override;
};

// Route and Record-Route: comma lists of name-addrs in angle brackets.
class RouteListHeader : public AddressHeader {
public:
    RouteListHeader(RStore* aStore, Header::Type aType) : AddressHeader(aStore, aType, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override { return buildLine(aBuilder, true); }
    int Copy(Header* aFrom) override;
};

class RouteHeader : public RouteListHeader {
public:
    explicit RouteHeader(RStore* aStore) : RouteListHeader(aStore, Header::ROUTE) {}
};

class RecordRouteHeader : public RouteListHeader {
public:
    explicit RecordRouteHeader(RStore* aStore) : RouteListHeader(aStore, Header::RECORD_ROUTE) {}
};

class ReplyToHeader : public AddressHeader {
public:
    explicit ReplyToHeader(RStore* aStore) : AddressHeader(aStore, Header::REPLY_TO, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override { return buildLine(aBuilder, true); }
    int Copy(Header* aFrom) override;

protected:
    int mapHeaderParam(FastHash&, SubStr&) override { return 0; }
};

class ReferredByHeader : public AddressHeader {
public:
    explicit ReferredByHeader(RStore* aStore) : AddressHeader(aStore, Header::REFERRED_BY, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    string8 getCid() const { return string8(m_cid); }
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int mapHeaderParam(FastHash& aName, SubStr& aValue) override;
    rstring m_cid;
};

class ReferToHeader : public AddressHeader {
public:
    explicit ReferToHeader(RStore* aStore) : AddressHeader(aStore, Header::REFER_TO, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override { return buildLine(aBuilder, true); }
    int Copy(Header* aFrom) override;

protected:
    int mapHeaderParam(FastHash&, SubStr&) override { return 0; }
};

// P-Asserted-Identity and P-Preferred-Identity: comma lists of identities without
// header parameters.
class IdentityHeader : public AddressHeader {
public:
    IdentityHeader(RStore* aStore, Header::Type aType) : AddressHeader(aStore, aType, 0) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override { return buildLine(aBuilder, false); }
    int Copy(Header* aFrom) override;
};

class PAssertedIdentityHeader : public IdentityHeader {
public:
    explicit PAssertedIdentityHeader(RStore* aStore) : IdentityHeader(aStore, Header::P_ASSERTED_IDENTITY) {}
};

class PPreferredIdentityHeader : public IdentityHeader {
public:
    explicit PPreferredIdentityHeader(RStore* aStore) : IdentityHeader(aStore, Header::P_PREFERRED_IDENTITY) {}
};

class PCalledPartyIDHeader : public AddressHeader {
public:
    explicit PCalledPartyIDHeader(RStore* aStore) : AddressHeader(aStore, Header::P_CALLED_PARTY_ID, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override { return buildLine(aBuilder, true); }
    int Copy(Header* aFrom) override;
};

class DiversionHeader : public AddressHeader {
public:
    explicit DiversionHeader(RStore* aStore) : AddressHeader(aStore, Header::DIVERSION, 2) {}
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    string8 getReason() const { return string8(m_reason); }
    unsigned long getCounter() const { return m_counter; }
    unsigned long getLimit() const { return m_limit; }
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int mapHeaderParam(FastHash& aName, SubStr& aValue) override;
    rstring m_reason;
    uint32_t m_counter = 0;
    uint32_t m_limit = 0;
    rstring m_privacy;
    rstring m_screen;
};

} // namespace com::kelvane::sip
