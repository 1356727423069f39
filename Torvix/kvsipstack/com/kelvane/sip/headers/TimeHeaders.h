// Headers whose value is a number of seconds or a time: Expires, Min-Expires, Min-SE,
// Session-Expires, Retry-After, Date and Timestamp.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/headers/TokenHeaders.h"

namespace com::kelvane::sip {

// Expires and Min-Expires: delta seconds.
class DeltaSecondsHeader : public Header {
public:
    DeltaSecondsHeader(RStore* aStore, Type aType) : Header(aStore, aType) {}
    unsigned long getDeltaSeconds() const { return m_seconds; }
    void setDeltaSeconds(unsigned long aSeconds) { m_seconds = (uint32_t)aSeconds; }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

protected:
    uint32_t m_seconds = 0;
};

// What an Expires (header or contact parameter) past 2^32-1 stands for.
constexpr uint32_t kOverlongExpires = 3600;

class ExpiresHeader : public DeltaSecondsHeader {
public:
    explicit ExpiresHeader(RStore* aStore) : DeltaSecondsHeader(aStore, EXPIRES) {}
    int Parse(Parser& aParser) override;
};

class MinExpiresHeader : public DeltaSecondsHeader {
public:
    explicit MinExpiresHeader(RStore* aStore) : DeltaSecondsHeader(aStore, MIN_EXPIRES) {}
    int Parse(Parser& aParser) override;
};

class MinSEHeader : public ParamHeader {
public:
    explicit MinSEHeader(RStore* aStore) : ParamHeader(aStore, MIN_SE, 4) {}
    unsigned long getDeltaSeconds() const { return m_seconds; }
    void setDeltaSeconds(unsigned long aSeconds) { m_seconds = (uint32_t)aSeconds; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    uint32_t m_seconds = 0;
};

class SessionExpiresHeader : public ParamHeader {
public:
    explicit SessionExpiresHeader(RStore* aStore) : ParamHeader(aStore, SESSION_EXPIRES, 2) {}
    unsigned long getDeltaSeconds() const { return m_seconds; }
    void setDeltaSeconds(unsigned long aSeconds) { m_seconds = (uint32_t)aSeconds; }
    Refresher getRefresher() const { return m_refresher; }
    void setRefresher(Refresher aRefresher) { m_refresher = aRefresher; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;

private:
    uint32_t m_seconds = 0;
    Refresher m_refresher;
};

class RetryAfterHeader : public ParamHeader {
public:
    explicit RetryAfterHeader(RStore* aStore) : ParamHeader(aStore, RETRY_AFTER, 2) {}
    long getRetryTime() const { return m_retry; }
    void setRetryTime(long aSeconds) { m_retry = (int32_t)aSeconds; }
    long getDuration() const { return m_duration; }
    string8 getComment() const { return string8(m_comment); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    int32_t m_retry = 0;
    int32_t m_duration = 0;
    rstring m_comment;
    bool m_badDuration = false;
};

class DateHeader : public LineHeader {
public:
    explicit DateHeader(RStore* aStore) : LineHeader(aStore, DATE) {}
    string8 getDate() const { return getText(); }
    int Parse(Parser& aParser) override { return parseLine(aParser, "DateHeader::Parse", true); }
};

class TimestampHeader : public Header {
public:
    explicit TimestampHeader(RStore* aStore) : Header(aStore, TIMESTAMP) {}
    double getTime() const { return m_time; }
    float getDelay() const { return m_delay; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    double m_time = 0;
    float m_delay = 0;
};

} // namespace com::kelvane::sip
