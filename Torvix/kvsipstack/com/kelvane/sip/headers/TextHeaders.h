// Free-text, single-value and network-information headers: Priority, Subject,
// Organization, Server, User-Agent, User-To-User, P-Charging-Vector,
// P-Charging-Function-Addresses, P-Access-Network-Info, P-Visited-Network-ID, AP-Loc.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/TokenHeaders.h"

namespace com::kelvane::sip {

class PriorityHeader : public Header {
public:
    explicit PriorityHeader(RStore* aStore) : Header(aStore, PRIORITY) {}
    Priority getPriority() const { return m_priority; }
    void setPriority(Priority aPriority) { m_priority = aPriority; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    Priority m_priority;
};

#define KV_TEXT_CLASS(Cls, TypeEnum, Required)                                                 \
    class Cls : public LineHeader {                                                            \
    public:                                                                                    \
        explicit Cls(RStore* aStore) : LineHeader(aStore, TypeEnum) {}                         \
        int Parse(Parser& aParser) override { return parseLine(aParser, #Cls "::Parse", Required); } \
        int Copy(Header* aFrom) override { return LineHeader::Copy(aFrom); }                   \
    };
KV_TEXT_CLASS(SubjectHeader, SUBJECT, false)
KV_TEXT_CLASS(OrganizationHeader, ORGANIZATION, true)
KV_TEXT_CLASS(APLocHeader, AP_LOC, false)
#undef KV_TEXT_CLASS

class ServerHeader : public LineHeader {
public:
    explicit ServerHeader(RStore* aStore) : LineHeader(aStore, SERVER) {}
    string8 getProduct() const { return getText(); }
    int Parse(Parser& aParser) override { return parseLine(aParser, "ServerHeader::Parse", false); }
};

class UserAgentHeader : public LineHeader {
public:
    explicit UserAgentHeader(RStore* aStore) : LineHeader(aStore, USER_AGENT) {}
    string8 getProduct() const { return getText(); }
    int setProduct(char const* aText) { return SetHeader(aText, m_text); }
    int Parse(Parser& aParser) override { return parseLine(aParser, "UserAgentHeader::Parse", false); }
};

class UserToUserHeader : public ParamHeader {
public:
    explicit UserToUserHeader(RStore* aStore) : ParamHeader(aStore, USER_TO_USER, 1) {}
    string8 getData() const { return string8(m_data); }
    bool isHex() const { return m_hex; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_data;
    bool m_hex = false;
};

class PChargingVectorHeader : public ParamHeader {
public:
    explicit PChargingVectorHeader(RStore* aStore) : ParamHeader(aStore, P_CHARGING_VECTOR, 2) {}
    string8 getIcidValue() const { return string8(m_icid); }
    string8 getIcidGeneratedAt() const { return string8(m_generatedAt); }
    string8 getOrigIoi() const { return string8(m_origIoi); }
    string8 getTermIoi() const { return string8(m_termIoi); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_icid, m_generatedAt, m_origIoi, m_termIoi;
};

#define KV_RAW_CLASS(Cls, TypeEnum, TraceName)                                               \
    class Cls : public BaseExtensionHeader {                                                 \
    public:                                                                                  \
        explicit Cls(RStore* aStore) : BaseExtensionHeader(aStore, TypeEnum) {}              \
        int Parse(Parser& aParser) override {                                                \
            traceParse(TraceName);                                                           \
            return BaseExtensionHeader::Parse(aParser);                                      \
        }                                                                                    \
    };
KV_RAW_CLASS(PChargingFunctionAddressesHeader, P_CHARGING_FUNCTION_ADDRESSES, "PChargingFunctionAddressesHeader::Parse")
KV_RAW_CLASS(PAccessNetworkInfoHeader, P_ACCESS_NETWORK_INFO, "PAccessNetworkHeader::Parse")
KV_RAW_CLASS(PVisitedNetworkIDHeader, P_VISITED_NETWORK_ID, "PVisitedNetworkIDHeader::Parse")
#undef KV_RAW_CLASS

} // namespace com::kelvane::sip
