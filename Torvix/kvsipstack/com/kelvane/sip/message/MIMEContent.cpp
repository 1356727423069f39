#include "com/kelvane/sip/message/MIMEContent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

MIMEContent* MIMEContent::Create(_Message* aMessage) {
    if (!aMessage) return nullptr;
    if (MIMEContent* m = aMessage->getMIMEContent()) return m;
    MIMEContent* m = aMessage->AllocateContent<MIMEContent>();
    if (m) m->setMediaType(MediaType::MULTIPART, ContentType::MIXED);
    return m;
}

int MIMEContent::addSubContent(Content* aPart) {
    if (!aPart) return 0;
    if (m_count >= m_capacity) {
        long cap = m_capacity ? (long)m_capacity * 2 : 4;
        if (cap > 0x7FFF) return 0;
        RStoreBase* s = getStore();
        RPtr<Content>* arr = s ? (RPtr<Content>*)s->Allocate(cap * (long)sizeof(RPtr<Content>)) : nullptr;
        if (!arr) return 0;
        for (long i = 0; i < m_count; ++i) arr[i] = m_parts.getPtr()[i].getPtr();
        m_parts = arr;
        m_capacity = (int16_t)cap;
    }
    m_parts.getPtr()[m_count++] = aPart;
    return 1;
}

Content* MIMEContent::getSubContent(ContentType aType, long aIndex) const {
    if (aIndex < 0) return nullptr;
    if (aType == ContentType::ANY) return part(aIndex);
    long seen = 0;
    for (long i = 0; i < m_count; ++i) {
        Content* c = part(i);
        if (c && c->getContentType() == aType && seen++ == aIndex) return c;
    }
    return nullptr;
}

long MIMEContent::getSubContentCount(ContentType aType) const {
    if (aType == ContentType::ANY) return m_count;
    long n = 0;
    for (long i = 0; i < m_count; ++i) {
        Content* c = part(i);
        if (c && c->getContentType() == aType) ++n;
    }
    return n;
}

string8 MIMEContent::getBoundary() {
    if (m_boundary.isNull()) computeUniqueBoundary();
    return string8(m_boundary);
}

int MIMEContent::setBoundary(char const* aText) {
    char const* t = AllocateString(aText);
    if (aText && !t) return 0;
    m_boundary = t;
    return 1;
}

int MIMEContent::computeUniqueBoundary() {
    static std::once_flag seeded;
    std::call_once(seeded, [] { std::srand((unsigned)std::time(nullptr)); });
    char text[40];
    std::snprintf(text, sizeof text, "Boundary-%d", std::rand());
    return setBoundary(text);
}

int MIMEContent::Build(Builder& aBuilder) {
    string8 boundary = getBoundary();
    for (long i = 0; i < m_count; ++i) {
        aBuilder.Append("--");
        aBuilder.Append(boundary);
        aBuilder.AppendCRLF();
        Content* c = part(i);
        if (!c) return 0;
        c->buildHeaders(aBuilder);
        // A part without octets writes none, which is no failure: the delimiters still hold it.
        long before = aBuilder.getLength();
        if (!c->Build(aBuilder) && (aBuilder.getLength() != before || !c->isEmpty())) return 0;
        aBuilder.AppendCRLF();
    }
    aBuilder.Append("--");
    aBuilder.Append(boundary);
    aBuilder.Append("--");
    aBuilder.AppendCRLF();
    return 1;
}

namespace {
// Position just past the next delimiter (CRLF "--" boundary) at or after the parser's
// position, or -1. The body's very start counts as following a line end.
long findDelimiter(char const* aData, long aSize, long aFrom, char const* aDelim, long aDelimLen) {
    if (aFrom == 0 && aSize >= aDelimLen - 2 && std::memcmp(aData, aDelim + 2, (size_t)aDelimLen - 2) == 0)
        return aDelimLen - 2;
    // Only a CR can start a delimiter: the library's search steps over the bytes between.
    long const last = aSize - aDelimLen;  // the last place a whole delimiter may start
    for (long i = aFrom; i <= last;) {
        void const* cr = std::memchr(aData + i, '\r', (size_t)(last - i + 1));
        if (!cr) return -1;
        i = (long)(static_cast<char const*>(cr) - aData);
        if (std::memcmp(aData + i, aDelim, (size_t)aDelimLen) == 0) return i + aDelimLen;
        ++i;
    }
    return -1;
}
} // namespace

int MIMEContent::Parse(Parser& aParser) {
    _Message* msg = getMessage();
    string8 boundary = getBoundary();
    long blen = boundary.length();
    if (!msg || blen <= 0 || blen > 70) {
        logMessage(0, "MIMEContent::Parse", "Can't find starting boundary");
        return 0;
    }
    char delim[80];
    delim[0] = '\r';
    delim[1] = '\n';
    delim[2] = '-';
    delim[3] = '-';
    std::memcpy(delim + 4, (char const*)boundary, (size_t)blen);
    long dlen = blen + 4;

    char const* data = aParser.getCharPtr();
    long size = aParser.getCharsLeft();
    long pos = findDelimiter(data, size, 0, delim, dlen);
    if (pos < 0) {
        logMessage(0, "MIMEContent::Parse", "Can't find starting boundary");
        return 0;
    }
    msg->enterBody();
    int result = 0;
    for (;;) {
        Parser p;
        p.Init(data + pos, size - pos, 0);
        if (p.AtEnd()) {
            logMessage(0, "MIMEContent::Parse", "Never found final boundary.");
            break;
        }
        // The rest of the delimiter line.
        p.ScanLine(nullptr);
        if (p.AtEnd()) {
            logMessage(0, "MIMEContent::Parse", "Never found final boundary.");
            break;
        }
        long partStart = pos + p.getPosition();

        RStoreVector<Header> headers;
        msg->setPartCollector(&headers);
        int ok = 1;
        for (;;) {
            p.ScanWhitespace();
            if (p.AtEnd() || p.IsCrLf()) break;
            if (headers.getCount() >= MAX_PART_HEADERS) {
                logMessage(0, "MimeContent::Parse", "Failed to parse MIME sub-content header");
                ok = 0;
                break;
            }
            if (!p.ScanNameHash(IDToken)) {
                ok = 0;
                break;
            }
            Header::Type t = Header::toType(&p.m_name);
            if (t <= 0 || t >= Header::EXTENSION) t = Header::EXTENSION;
            Header* h = msg->createListHeader(t);
            if (!h) {
                logMessage(0, "MimeContent::Parse", "Failed to parse MIME sub-content header");
                ok = 0;
                break;
            }
            if (t == Header::EXTENSION) static_cast<ExtensionHeader*>(h)->setName(p.m_name.getText());
            if (!p.ScanColon()) {
                logMessage(0, "MIMEContent::Parse", "Expected ':' to follow header name");
                ok = 0;
                break;
            }
            if (!h->Parse(p) || p.isBroken()) {
                logMessage(0, h->getLongName(), "Header not parsed correctly");
                ok = 0;
                break;
            }
            if (!p.ParseCRLF()) {
                logMessage(0, h->getLongName(), "Parse failed early, Expected CR/LF to terminate header.");
                ok = 0;
                break;
            }
        }
        msg->setPartCollector(nullptr);
        if (!ok) break;
        if (!p.ParseCRLF()) {
            logMessage(0, "MIMEContent::Parse", "Expected CR/LF (blank line) to terminate header section.");
            break;
        }
        long octets = pos + p.getPosition();
        (void)partStart;
        long next = findDelimiter(data, size, octets, delim, dlen);
        if (next < 0) {
            logMessage(0, "MIMEContent::Parse", "Can't find ending boundary");
            break;
        }
        long length = next - dlen - octets;
        ContentTypeHeader* ct = nullptr;
        for (long i = 0; i < headers.getCount(); ++i) {
            Header* h = headers.Item(i);
            if (h && h->getType() == Header::CONTENT_TYPE) ct = static_cast<ContentTypeHeader*>(h);
        }
        Content* body = msg->createBody(ct ? ct->media() : nullptr, ct ? (char const*)ct->getBoundary() : nullptr, length);
        if (!body) {
            logMessage(0, "MIMEContent::Parse", "Can't create sub-content - out of space.");
            break;
        }
        bool added = true;
        for (long i = 0; i < headers.getCount() && added; ++i) added = body->addPartHeader(headers.Item(i));
        Parser sub;
        sub.Init(data + octets, length, 0);
        if (!added || !body->Parse(sub)) {
            logMessage(0, "MIMEContent::Parse", "Can't parse sub-content");
            break;
        }
        if (!addSubContent(body)) break;
        pos = next;
        Parser tail;
        tail.Init(data + pos, size - pos, 0);
        tail.ScanWhitespace();
        if (tail.IsMatch("--")) {
            result = 1;
            break;
        }
    }
    msg->leaveBody();
    return result;
}

void MIMEContent::Clear() {
    m_secure = 0;
    m_count = 0;
}

Content* MIMEContent::CopyTo(_Message* aTarget) {
    if (!aTarget) return nullptr;
    MIMEContent* c = aTarget->AllocateContent<MIMEContent>();
    if (!c) return nullptr;
    *c = *this;
    if (!c->Content::Copy(aTarget, *this)) return nullptr;
    c->m_boundary = nullptr;
    if (m_boundary.c_str() && !c->setBoundary(m_boundary.c_str())) return nullptr;
    c->m_parts = nullptr;
    c->m_count = 0;
    c->m_capacity = 0;
    for (long i = 0; i < m_count; ++i) {
        Content* p = part(i);
        if (!p) continue;
        Content* copy = p->CopyTo(aTarget);
        if (!copy || !c->addSubContent(copy)) return nullptr;
    }
    return c;
}

Content* MIMEContent::FromWire() {
    Content::FromWire();
    m_boundary.FromWire();
    m_parts.FromWire();
    for (long i = 0; i < m_count; ++i) {
        m_parts.getPtr()[i].FromWire();
        if (part(i)) part(i)->FromWire();
    }
    return this;
}

Content* MIMEContent::ToWire() {
    for (long i = 0; i < m_count; ++i) {
        if (part(i)) part(i)->ToWire();
        m_parts.getPtr()[i].ToWire();
    }
    m_parts.ToWire();
    m_boundary.ToWire();
    Content::ToWire();
    return this;
}

} // namespace com::kelvane::sip
