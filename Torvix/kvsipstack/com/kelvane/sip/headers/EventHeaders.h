// Event, Subscription-State, Reason and Warning.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/headers/HeaderKit.h"

namespace com::kelvane::sip {

class EventHeader : public ParamHeader {
public:
    explicit EventHeader(RStore* aStore) : ParamHeader(aStore, EVENT, 1) {}
    string8 getEventType() const { return string8(m_package); }
    int setEventType(char const* aText);
    string8 getId() const { return string8(m_id); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_package;
    rstring m_id;
};

class SubscriptionStateHeader : public ParamHeader {
public:
    explicit SubscriptionStateHeader(RStore* aStore) : ParamHeader(aStore, SUBSCRIPTION_STATE, 2) {}
    SubscriptionState getState() const { return m_state; }
    void setState(SubscriptionState aState) { m_state = aState; }
    long getExpires() const { return m_expires; }
    void setExpires(long aExpires) { m_expires = (int32_t)aExpires; }
    long getRetryAfter() const { return m_retryAfter; }
    string8 getReasonCode() const { return string8(m_reason); }
    int setReasonCode(char const* aText);
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    SubscriptionState m_state;
    int32_t m_expires = -1;
    int32_t m_retryAfter = -1;
    rstring m_reason;
};

class ReasonHeader : public ParamHeader {
public:
    explicit ReasonHeader(RStore* aStore) : ParamHeader(aStore, REASON, 0) {}
    ReasonInfo& getReasonInfo() { return m_info; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    ReasonInfo m_info;
};

class WarningHeader : public Header {
public:
    explicit WarningHeader(RStore* aStore) : Header(aStore, WARNING) {}
    long getCode() const { return m_code; }
    string8 getAgent() const { return string8(m_agent); }
    string8 getText() const { return string8(m_text); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    int32_t m_code = 0;
    rstring m_agent;
    rstring m_text;
};

} // namespace com::kelvane::sip
