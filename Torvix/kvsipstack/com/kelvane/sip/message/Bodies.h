// Bodies that keep raw octets and read a little of them: message fragments
// (message/sipfrag), tunnelled QSIG (application/qsig) and message-waiting summaries
// (application/simple-message-summary).
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/URI.h"
#include "com/kelvane/sip/message/Content.h"

namespace com::kelvane::sip {

class Message;

class SipFragContent : public UnknownContent {
public:
    explicit SipFragContent(_Message* aOwner) : UnknownContent(aOwner) {
        setMediaType(MediaType::MESSAGE, ContentType::SIPFRAG);
    }
    static SipFragContent* Create(_Message* aMessage);
    static SipFragContent* Create(_Message* aMessage, long aCode, char const* aReason);

    void setStatusCode(long aCode) { m_statusCode = (int32_t)aCode; }
    long getStatusCode() const { return m_statusCode; }
    int setReasonPhrase(char const* aText);
    string8 getReasonPhrase() const { return string8(m_reason); }
    int setResponseLine(long aCode, char const* aText) {
        setStatusCode(aCode);
        return setReasonPhrase(aText);
    }
    string8 getBody() const { return string8(m_body.getStart()); }
    // A new message parsed from the octets (the caller releases it), or an empty handle.
    Message getBodyAsMessage();
    int setBodyAsMessage(_Message* aMessage);

    int isEmpty() override { return m_statusCode == 0 && m_body.getStart() == nullptr; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    void Clear() override;
    Content* CopyTo(_Message* aTarget) override;
    Content* FromWire() override;
    Content* ToWire() override;

private:
    int32_t m_statusCode = 0;
    rstring m_reason;
};

class QSIGContent : public UnknownContent {
public:
    enum QSIGVersion { NONE = 0, ISO = 1 };
    explicit QSIGContent(_Message* aOwner) : UnknownContent(aOwner) {
        setMediaType(MediaType::APPLICATION, ContentType::QSIG);
    }
    static QSIGContent* Create(_Message* aMessage, long aLength, void const* aData);
    QSIGVersion getVersion() const { return m_version; }
    void setVersion(QSIGVersion aVersion) { m_version = aVersion; }

    int buildHeaders(Builder& aBuilder) override;
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    void Clear() override;
    Content* CopyTo(_Message* aTarget) override;

private:
    QSIGVersion m_version = NONE;
};

class SipMsgSummaryContent : public UnknownContent {
public:
    explicit SipMsgSummaryContent(_Message* aOwner);
    bool getMsgWaiting() const { return m_waiting != 0; }
    void setMsgWaiting(bool aWaiting) { m_waiting = aWaiting ? 1 : 0; }
    URI& getMsgAccount() { return m_account; }
    int setMsgAccount(URI const& aURI);

    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    Content* CopyTo(_Message* aTarget) override;
    Content* FromWire() override;
    Content* ToWire() override;

private:
    int32_t m_waiting = 0;
    URI m_account;
};

} // namespace com::kelvane::sip
