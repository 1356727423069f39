#include "com/kelvane/sip/message/Bodies.h"

#include <cstring>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

// ---- message/sipfrag

SipFragContent* SipFragContent::Create(_Message* aMessage) {
    return aMessage ? aMessage->AllocateContent<SipFragContent>() : nullptr;
}

SipFragContent* SipFragContent::Create(_Message* aMessage, long aCode, char const* aReason) {
    SipFragContent* c = Create(aMessage);
    if (c) c->setResponseLine(aCode, aReason);
    return c;
}

int SipFragContent::setReasonPhrase(char const* aText) {
    char const* t = AllocateString(aText);
    if (aText && !t) return 0;
    m_reason = t;
    return 1;
}

int SipFragContent::Parse(Parser& aParser) {
    long start = aParser.getPosition();
    if (aParser.IsMatch("SIP/2.0")) {
        uint32_t code = aParser.ParseInteger();
        if (!aParser.isOverflow() && code >= 100 && code <= 699) {
            m_statusCode = (int32_t)code;
            m_reason = aParser.ScanLine(getStore());
            return 1;
        }
    }
    aParser.Backup(start);
    if (!keepOctets(aParser)) return 0;
    // One zero octet after the fragment lets it be read as a text.
    RStoreBase* s = getStore();
    if (m_body.getStart() && s->Allocate(1) == nullptr) return 0;
    return 1;
}

int SipFragContent::Build(Builder& aBuilder) {
    if (m_statusCode) {
        aBuilder.Append("SIP/2.0 ");
        aBuilder.Append((long)m_statusCode);
        aBuilder.Append(' ');
        aBuilder.Append(m_reason.c_str());
        aBuilder.AppendCRLF();
    } else if (m_body.getStart()) {
        aBuilder.Append(m_body.getStart(), (long)strnlen(m_body.getStart(), (size_t)m_body.getLength()));
    }
    return 1;
}

void SipFragContent::Clear() {
    m_statusCode = 0;
    m_reason = nullptr;
    UnknownContent::Clear();
}

Content* SipFragContent::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    SipFragContent* c = aTarget->AllocateContent<SipFragContent>();
    if (!c) return nullptr;
    *c = *this;
    c->m_body.Clear();
    if (!copyInto(c, aTarget)) return nullptr;
    if (!c->m_reason.CopyTo(aTarget->getStore())) return nullptr;
    return c;
}

Message SipFragContent::getBodyAsMessage() {
    if (!m_body.getStart() || m_body.getLength() <= 0) return Message();
    Message m = Message::Create(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    if (m.isNull()) return m;
    m->Parse(m_body.getStart(), (long)strnlen(m_body.getStart(), (size_t)m_body.getLength()));
    return m;
}

int SipFragContent::setBodyAsMessage(_Message* aMessage) {
    if (!aMessage) return 0;
    RStoreBase* s = getStore();
    s->setNoGrow(false);
    Builder text;
    if (!aMessage->Build(&text)) return 0;
    void* room = s->Allocate(text.getLength() + 1);
    if (!room) return 0;
    m_body.setStorage(room, text.getLength() + 1, nullptr);
    if (text.getLength() > 0) std::memcpy(room, text.getBuffer(), (size_t)text.getLength());
    ((char*)room)[text.getLength()] = 0;
    return 1;
}

Content* SipFragContent::FromWire() {
    UnknownContent::FromWire();
    m_reason.FromWire();
    return this;
}

Content* SipFragContent::ToWire() {
    UnknownContent::ToWire();
    m_reason.ToWire();
    return this;
}

// ---- application/qsig

QSIGContent* QSIGContent::Create(_Message* aMessage, long aLength, void const* aData) {
    if (!aMessage) return nullptr;
    QSIGContent* c = aMessage->AllocateContent<QSIGContent>();
    if (!c) return nullptr;
    if (aLength > 0 && aData) {
        void* room = aMessage->Allocate(aLength);
        if (!room)
            logMessage(0, "QSIGContent::Create", "failed to allocate space for QSIG content");
        else
            c->m_body.setStorage(room, aLength, aData);
    }
    return c;
}

int QSIGContent::Parse(Parser& aParser) {
    _Message* msg = getMessage();
    ContentTypeHeader* ct = nullptr;
    if (isTopContent())
        ct = msg->getContentTypeHeader(0);
    else
        ct = static_cast<ContentTypeHeader*>(getHeader(Header::CONTENT_TYPE, getHeaderCount(Header::CONTENT_TYPE) - 1));
    if (ct && ct->findParameter("version")) m_version = ISO;
    return keepOctets(aParser);
}

int QSIGContent::buildHeaders(Builder& aBuilder) {
    aBuilder.AppendHeaderName("Content-Type");
    buildMedia(aBuilder);
    if (m_version == ISO) aBuilder.AppendParameter("version", "iso");
    long n = getHeaderCount(Header::CONTENT_TYPE);
    ContentTypeHeader* ct = n > 0 ? static_cast<ContentTypeHeader*>(getHeader(Header::CONTENT_TYPE, n - 1)) : nullptr;
    // Other parameters of the part's own Content-Type go back with it.
    for (long i = 0; ct && i < ct->getCount(); ++i) {
        Parameter* p = ct->getParameter(i);
        if (p && p->name() && std::strcmp(p->name(), "version") != 0) aBuilder.AppendParameter(p->name(), p->value());
    }
    aBuilder.AppendCRLF();
    for (long i = 0; i < m_partHeaders.getCount(); ++i) {
        Header* h = m_partHeaders.Item(i);
        if (h && h->getType() != Header::CONTENT_TYPE) h->Build(aBuilder);
    }
    aBuilder.AppendCRLF();
    return 1;
}

int QSIGContent::Build(Builder& aBuilder) {
    if (m_body.getLength() < 1) return 0;
    if (m_body.getStart()) aBuilder.Append(m_body.getStart(), m_body.getLength());
    return 1;
}

void QSIGContent::Clear() {
    m_body.Clear();
    m_version = NONE;
}

Content* QSIGContent::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    QSIGContent* c = aTarget->AllocateContent<QSIGContent>();
    if (!c) return nullptr;
    *c = *this;
    c->m_body.Clear();
    return copyInto(c, aTarget) ? c : nullptr;
}

// ---- application/simple-message-summary

SipMsgSummaryContent::SipMsgSummaryContent(_Message* aOwner)
    : UnknownContent(aOwner), m_account(aOwner ? aOwner->getStore() : nullptr) {
    setMediaType(MediaType::APPLICATION, ContentType::SIMPLE_MESSAGE_SUMMARY);
}

int SipMsgSummaryContent::setMsgAccount(URI const& aURI) {
    m_account.setStore(getStore());
    return m_account.Copy(aURI);
}

// The summary's lines are kept as received (the message counts included), so that a
// parsed summary is written back whole.
int SipMsgSummaryContent::Parse(Parser& aParser) {
    long start = aParser.getPosition();
    if (!aParser.IsMatch("Messages-Waiting:")) {
        logMessage(0, "SipMsgSummaryContent", "Messages-Waiting: Not found ");
        return 0;
    }
    aParser.ScanWhitespace();
    m_waiting = aParser.ParseBool();
    aParser.ParseCRLF();
    m_account.Clear();
    if (aParser.IsMatch("Message-Account:")) {
        aParser.ScanWhitespace();
        m_account.setStore(getStore());
        m_account.setMaxCount(2);
        m_account.Parse(aParser);
    } else {
        logMessage(0, "SipMsgSummaryContent", "Message-Account Not found ");
    }
    aParser.Backup(start);
    return keepOctets(aParser);
}

int SipMsgSummaryContent::Build(Builder& aBuilder) {
    if (m_body.getStart() && m_body.getLength() > 0) return UnknownContent::Build(aBuilder);
    // A summary made by this side: written from its fields.
    aBuilder.Append(m_waiting ? "Messages-Waiting: yes\r\n" : "Messages-Waiting: no\r\n");
    if (m_account.getHost().toString() || m_account.getSchemeType() != Scheme::UNKNOWN) {
        aBuilder.Append("Message-Account: ");
        m_account.Build(aBuilder);
        aBuilder.AppendCRLF();
    }
    return 1;
}

Content* SipMsgSummaryContent::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    SipMsgSummaryContent* c = aTarget->AllocateContent<SipMsgSummaryContent>();
    if (!c) return nullptr;
    *c = *this;
    c->m_body.Clear();
    if (!copyInto(c, aTarget)) return nullptr;
    c->m_account.setStore(aTarget->getStore());
    if (!c->m_account.CopyTo(aTarget->getStore())) return nullptr;
    return c;
}

Content* SipMsgSummaryContent::FromWire() {
    UnknownContent::FromWire();
    m_account.FromWire();
    return this;
}

Content* SipMsgSummaryContent::ToWire() {
    UnknownContent::ToWire();
    m_account.ToWire();
    return this;
}

} // namespace com::kelvane::sip
