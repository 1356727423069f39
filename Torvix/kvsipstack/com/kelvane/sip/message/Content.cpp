#include "com/kelvane/sip/message/Content.h"

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/MIMEContent.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

// ---- Media

int Media::setMedia(char const* aText, RStoreBase* aStore) {
    if (!aText) return 1;
    Parser p(aText);
    return Parse(p, aStore);
}

int Media::setContentTypeName(char const* aName, RStoreBase* aStore) {
    m_contentType = ContentType::UNKNOWN;
    m_subtypeName = aStore ? aStore->AllocateString(aName) : aName;
    return aName == nullptr || m_subtypeName.c_str() != nullptr;
}

string8 Media::getContentTypeName() const {
    if (m_contentType == ContentType::UNKNOWN && m_subtypeName.c_str()) return string8(m_subtypeName);
    return string8(m_contentType.toString());
}

int Media::copyMedia(Media const& aOther, RStoreBase* aStore) {
    m_mediaType = aOther.m_mediaType;
    m_contentType = aOther.m_contentType;
    m_charset = aOther.m_charset;
    m_subtypeName = aOther.m_subtypeName.c_str();
    m_typeName = aOther.m_typeName.c_str();
    if (aStore && m_typeName.c_str() && !m_typeName.CopyTo(aStore)) return 0;
    if (aStore && m_subtypeName.c_str()) return m_subtypeName.CopyTo(aStore);
    return 1;
}

namespace {
// The token after any blanks as a slice, stepped over; 0 without one. A token too long
// for the name buffer is read by the name reader, which logs and refuses it as before.
int scanMediaName(Parser& aParser, SubStr& aName) {
    aParser.ScanWhitespace();
    char const* p = aParser.cur();
    int n = SpanClass(p, (int)aParser.left(), IDToken);
    if (n > (int)FastHashBuffer::MAX_CHARS) return aParser.ScanNameHash(IDToken) ? -1 : 0;
    if (n == 0) return 0;
    aName.set(p, n);
    aParser.moveTo(p + n);
    return 1;
}
} // namespace

// Type and subtype names are matched without regard to case (the table names are lower
// case), straight from the input.
int Media::Parse(Parser& aParser, RStoreBase* aStore) {
    m_subtypeName = nullptr;
    m_typeName = nullptr;
    m_charset = Charset::NONE;
    SubStr name;
    int r = scanMediaName(aParser, name);
    if (r <= 0) return 1;
    m_mediaType = (MediaType::Type)enumFindNoCaseWhole(MediaType::mType, MediaType::mIndex, name);
    if (m_mediaType == MediaType::OTHER && aStore) {
        // A type outside the table is kept, lower-cased as an unknown subtype is.
        aParser.moveTo(name.getStart());
        aParser.ScanNameHash(IDToken);
        m_typeName = aStore->AllocateString(aParser.m_name.getText());
    }
    if (!aParser.ScanChar('/')) return 1;
    r = scanMediaName(aParser, name);
    if (r <= 0) return 1;
    m_contentType = (ContentType::Type)enumFindNoCaseWhole(ContentType::mType, ContentType::mIndex, name);
    if (m_contentType == ContentType::UNKNOWN && aStore) {
        // The unknown name is kept lower-cased: the name reader makes that copy.
        aParser.moveTo(name.getStart());
        aParser.ScanNameHash(IDToken);
        m_subtypeName = aStore->AllocateString(aParser.m_name.getText());
    }
    return 1;
}

int Media::Build(Builder& aBuilder) const {
    if (m_mediaType == MediaType::OTHER && !m_typeName.isNull())
        aBuilder.Append(m_typeName.c_str());
    else
        aBuilder.Append(m_mediaType.toString());
    aBuilder.Append('/');
    if (m_contentType == ContentType::UNKNOWN && !m_subtypeName.isNull())
        aBuilder.Append(m_subtypeName.c_str());
    else
        aBuilder.Append(m_contentType.toString());
    if (m_charset != Charset::NONE) aBuilder.AppendParameter("charset", m_charset.toString());
    return 1;
}

// ---- Content

RStoreBase* Content::getStore() const { return m_owner.getPtr() ? m_owner->getStore() : nullptr; }

char const* Content::AllocateString(char const* aText) {
    RStoreBase* s = getStore();
    return s ? s->AllocateString(aText) : nullptr;
}

bool Content::isTopContent() const { return m_owner.getPtr() && m_owner->getContent() == this; }

Header* Content::getHeader(Header::Type aType, long aIndex) const {
    long seen = 0;
    for (long i = 0; i < m_partHeaders.getCount(); ++i) {
        Header* h = m_partHeaders.Item(i);
        if (h && h->getType() == aType && seen++ == aIndex) return h;
    }
    return nullptr;
}

long Content::getHeaderCount(Header::Type aType) const {
    long n = 0;
    for (long i = 0; i < m_partHeaders.getCount(); ++i) {
        Header* h = m_partHeaders.Item(i);
        if (h && h->getType() == aType) ++n;
    }
    return n;
}

int Content::addPartHeader(Header* aHeader) {
    RStoreBase* s = getStore();
    return s && m_partHeaders.Allocate(s, aHeader) != nullptr;
}

int Content::buildPartContentType(Builder& aBuilder) {
    aBuilder.AppendHeaderName("Content-Type");
    buildMedia(aBuilder);
    // The part's own Content-Type parameters (a nested boundary, a version) go back with it.
    if (getContentType() == ContentType::MIXED)
        aBuilder.AppendParameterQuoted("boundary", static_cast<MIMEContent*>(this)->getBoundary());
    long n = getHeaderCount(Header::CONTENT_TYPE);
    if (n > 0) static_cast<ContentTypeHeader*>(getHeader(Header::CONTENT_TYPE, n - 1))->Parameters::Build(aBuilder);
    return 1;
}

int Content::buildHeaders(Builder& aBuilder) {
    // A part read without a Content-Type is written without one: its default type stands.
    if (!isUndescribed() || getHeaderCount(Header::CONTENT_TYPE) > 0) {
        buildPartContentType(aBuilder);
        aBuilder.AppendCRLF();
    }
    for (long i = 0; i < m_partHeaders.getCount(); ++i) {
        Header* h = m_partHeaders.Item(i);
        if (h && h->getType() != Header::CONTENT_TYPE) h->Build(aBuilder);
    }
    aBuilder.AppendCRLF();
    return 1;
}

// Part headers are re-created in the target (detached from its header lists), so the
// copy keeps nothing that points into the source message.
int Content::Copy(_Message* aTarget, Content const& aSource) {
    m_owner = aTarget;
    m_partHeaders.Clear();
    int ok = 1;
    if (m_subtypeName.c_str()) ok = m_subtypeName.CopyTo(aTarget->getStore()) && ok;
    if (m_typeName.c_str()) ok = m_typeName.CopyTo(aTarget->getStore()) && ok;
    for (long i = 0; i < aSource.m_partHeaders.getCount(); ++i) {
        Header* src = aSource.m_partHeaders.Item(i);
        if (!src) continue;
        Header* h = aTarget->newDetachedHeader(src->getType());
        if (!h) return 0;
        if (src->getType() == Header::EXTENSION)
            static_cast<ExtensionHeader*>(h)->setName(static_cast<ExtensionHeader*>(src)->getName());
        // A part's own description and length stay the part's in the copy.
        if (src->getType() == Header::CONTENT_TYPE) static_cast<ContentTypeHeader*>(h)->setPartHeader();
        if (src->getType() == Header::CONTENT_LENGTH) static_cast<ContentLengthHeader*>(h)->setPartHeader();
        if (!h->Copy(src)) ok = 0;
        if (!addPartHeader(h)) return 0;
    }
    return ok;
}

Content* Content::FromWire() {
    m_owner.FromWire();
    namesFromWire();
    m_partHeaders.FromWire();
    return this;
}

Content* Content::ToWire() {
    m_partHeaders.ToWire();
    namesToWire();
    m_owner.ToWire();
    return this;
}

// ---- UnknownContent

UnknownContent* UnknownContent::Create(_Message* aMessage, char const* aType, long aLength, void const* aData) {
    if (!aMessage || aLength < 0) return nullptr;
    UnknownContent* c = aMessage->AllocateContent<UnknownContent>();
    if (!c) return nullptr;
    // A body larger than the room left in a new message's store makes the store grow, as a
    // received one does; without its octets the message would go out with an empty body.
    void* room = nullptr;
    if (aLength > 0) {
        aMessage->getStore()->setNoGrow(false);
        room = aMessage->Allocate(aLength);
        if (!room) {
            logMessage(0, "UnknownContent::Create", "failed to allocate space for unknown content");
            return nullptr;
        }
    }
    c->m_body.setStorage(room, aLength, room ? aData : nullptr);
    c->setMedia(aType, aMessage->getStore());
    return c;
}

int UnknownContent::keepOctets(Parser& aParser) {
    long n = getContentLength();
    if (n <= 0) return 1;
    if (aParser.getCharsLeft() < n) {
        logMessage(0, "UnknownContent::Parse", "Content Length does not match content-length header");
        return 0;
    }
    RStoreBase* s = getStore();
    s->setNoGrow(false);
    void* room = s->Allocate(n);
    if (!room) {
        logMessage(0, "UnknownContent::Parse", "Failed to allocate space for content");
        return 0;
    }
    m_body.setStorage(room, n, aParser.getCharPtr());
    aParser.NextChar(n);
    return 1;
}

int UnknownContent::Parse(Parser& aParser) { return keepOctets(aParser); }

int UnknownContent::Build(Builder& aBuilder) {
    if (m_body.getLength() < 1) return 0;
    if (m_body.getStart()) aBuilder.Append(m_body.getStart(), m_body.getLength());
    return 1;
}

void UnknownContent::Clear() {
    m_body.Clear();
    m_partHeaders.Clear();
}

int UnknownContent::copyInto(UnknownContent* aCopy, _Message* aTarget) const {
    if (!aCopy->Content::Copy(aTarget, *this)) return 0;
    if (m_body.getStart() && m_body.getLength() > 0) {
        void* room = aTarget->Allocate(m_body.getLength());
        if (!room) return 0;
        aCopy->m_body.setStorage(room, m_body.getLength(), m_body.getStart());
    }
    return 1;
}

Content* UnknownContent::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    UnknownContent* c = aTarget->AllocateContent<UnknownContent>();
    if (!c) return nullptr;
    *c = *this;
    return copyInto(c, aTarget) ? c : nullptr;
}

Content* UnknownContent::FromWire() {
    Content::FromWire();
    m_body.FromWire();
    return this;
}

Content* UnknownContent::ToWire() {
    Content::ToWire();
    m_body.ToWire();
    return this;
}

} // namespace com::kelvane::sip
