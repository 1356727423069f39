// Headers that name another dialog (Replaces, Join) or a request's history (History-Info).
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/Values.h"
#include "com/kelvane/sip/headers/HeaderKit.h"

namespace com::kelvane::sip {

// Common state of Replaces and Join: a call id and two tags that together identify a dialog.
// Setters return 0 when the text cannot be stored.
class DialogRefHeader : public ParamHeader {
public:
    DialogRefHeader(RStore* aStore, Type aType, long aRoom) : ParamHeader(aStore, aType, aRoom) {}
    string8 getCallId() const { return string8(m_callId); }
    string8 getFromTag() const { return string8(m_fromTag); }
    string8 getToTag() const { return string8(m_toTag); }
    int setCallId(char const* aText) { return set(m_callId, aText); }
    int setFromTag(char const* aText) { return set(m_fromTag, aText); }
    int setToTag(char const* aText) { return set(m_toTag, aText); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int set(rstring& aField, char const* aText);
    rstring m_callId, m_toTag, m_fromTag;
    // Exposed by ReplacesHeader alone; it sits in the base because the shared Build writes it.
    bool m_earlyOnly = false;
};

// Adds the early-only flag to the dialog reference; Build and Copy come from the base.
class ReplacesHeader : public DialogRefHeader {
public:
    explicit ReplacesHeader(RStore* aStore) : DialogRefHeader(aStore, REPLACES, 1) {}
    bool getEarlyOnly() const { return m_earlyOnly; }
    void setEarlyOnly(bool aEarly) { m_earlyOnly = aEarly; }
    int Parse(Parser& aParser) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
};

// Reads the same call id and tags as Replaces, but offers no access to early-only.
class JoinHeader : public DialogRefHeader {
public:
    explicit JoinHeader(RStore* aStore) : DialogRefHeader(aStore, JOIN, 2) {}
    int Parse(Parser& aParser) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
};

// One entry of a request's history. Call Parse first and parseReasons after it if the reasons are
// wanted; until then getReasonCount() is 0 even when the URI carries some.
class HistoryInfoHeader : public ParamHeader {
public:
    // Upper limit for parseReasons: a seventeenth entry makes it return 0, with the first sixteen
    // kept.
    enum { MAX_REASONS = 16 };
    explicit HistoryInfoHeader(RStore* aStore) : ParamHeader(aStore, HISTORY_INFO, 1) {}
    string8 getDisplayName() const { return string8(m_displayName); }
    string8 getUser() const { return string8(m_user); }
    string8 getHost() const { return string8(m_host); }
    long getPort() const { return m_port; }
    Scheme getScheme() const { return m_scheme; }
    string8 getIndex() const { return string8(m_index); }
    // The URI's parameter part (after ';') and header part (after '?'), as received.
    string8 getURIParams() const { return string8(m_uriParams); }
    // Gives the part after '?', not the whole URI; parseReasons reads this same text and leaves it
    // unchanged.
    string8 getURIText() const { return string8(m_uriHeaders); }
    long getReasonCount() const { return m_reasonCount; }
    // Returns null outside 0 to count - 1. The pointer leads into the current array, which
    // parseReasons replaces as it adds records, so fetch it again afterwards.
    ReasonInfo* getReason(long aIndex) const {
        return (aIndex >= 0 && aIndex < m_reasonCount) ? &m_reasons.getPtr()[aIndex] : nullptr;
    }
    // Reads the URI header part's Reason entries into records.
    int parseReasons();

    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_displayName;
    Scheme m_scheme;
    rstring m_user;
    rstring m_host;
    // 0 stands for no port.
    uint16_t m_port = 0;
    rstring m_uriParams;
    rstring m_uriHeaders;
    RPtr<ReasonInfo> m_reasons;
    // Counts fully parsed records; the array may hold one more that failed to parse.
    int32_t m_reasonCount = 0;
    rstring m_index;
};

} // namespace com::kelvane::sip
