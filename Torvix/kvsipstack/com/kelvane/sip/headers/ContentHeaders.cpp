/*
 * Reads, writes and copies the headers that describe a body. Content-Type and Content-Length have
 * two homes for their values: the owning message, or the header itself when it belongs to a
 * multipart part or has no message. The m_part flag makes that choice; it is set at construction
 * from the message's parsing state, so the message must already be marked as parsing a part when a
 * part's headers are created. Parse reads the main value and then hands parameters to MapParam,
 * and Build writes the known parameters before the remaining ones. Copy takes the members over
 * first and then copies texts into the target's own store.
 */
#include "com/kelvane/sip/headers/ContentHeaders.h"

#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

namespace {
_Message* owner(Header const* aHeader) { return static_cast<_Message*>(aHeader->getMessage()); }

// An unknown character set is logged but not refused: NONE is stored, replacing any earlier
// charset, and 1 reports the parameter as taken.
int mapCharset(Media& aMedia, SubStr& aValue, char const* aWhere) {
    Charset c;
    c = aValue;
    if (c == Charset::NONE) logMessage(0, aWhere, "Unknown character set");
    aMedia.setCharset(c);
    return 1;
}
} // namespace

// ---- Content-Type

ContentTypeHeader::ContentTypeHeader(RStore* aStore) : ParamHeader(aStore, CONTENT_TYPE, 1) {
    // The cast is unchecked, so a non-null store must be a _Message. A null store is allowed and
    // leaves m_part false; media() then falls back to the header's own description.
    _Message* msg = static_cast<_Message*>(aStore);
    m_part = msg && msg->isParsingPart();
}

// Every read and write of type and charset goes through here, so the getters, Parse, Build and
// Copy agree on where the values live.
Media* ContentTypeHeader::media() const {
    _Message* msg = owner(this);
    // The const_cast lets const getters share this accessor with code that changes the
    // description.
    if (m_part || !msg) return const_cast<Media*>(&m_partMedia);
    return &msg->getMedia();
}

int ContentTypeHeader::setBoundary(char const* aText) {
    char const* t = Header::AllocateString(aText);
    // Null text clears the boundary, while a failed allocation returns 0 and leaves the old
    // boundary in place.
    if (aText && !t) return 0;
    m_boundary = t;
    return 1;
}

int ContentTypeHeader::Parse(Parser& aParser) {
    traceParse("ContentTypeHeader::Parse");
    aParser.ScanWhitespace();
    media()->Parse(aParser, store());
    readParams(aParser, ';', 1);
    return 1;
}

// Takes charset into whichever description media() selects and keeps boundary in the header
// itself. Other names return 0, meaning not taken here.
int ContentTypeHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (paramIs(aName, "charset")) return mapCharset(*media(), aValue, "ContentTypeHeader::MapParam");
    if (paramIs(aName, "boundary")) {
        m_boundary = keep(aValue);
        return 1;
    }
    return 0;
}

int ContentTypeHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    media()->Build(aBuilder);
    // The boundary has its own field, so it is written here and not by Parameters::Build; an
    // absent one is left out.
    if (present(m_boundary)) aBuilder.AppendParameter("boundary", m_boundary);
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ContentTypeHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    // TCopy overwrites m_part with the source's flag. The target's own flag is put back before
    // media() is called, otherwise the description could land in the wrong home, such as a part's
    // type in the message.
    bool part = m_part;
    TCopy(static_cast<ContentTypeHeader*>(aFrom));
    m_part = part;
    ContentTypeHeader* src = static_cast<ContentTypeHeader*>(aFrom);
    // The description travels with the header: into the part's own, or the message's.
    media()->copyMedia(*src->media(), store());
    return copyText(m_boundary) && copyParams();
}

VBase* ContentTypeHeader::FromWire() {
    ParamHeader::FromWire();
    m_boundary.FromWire();
    // Converts m_partMedia directly, not through media(), which could lead to the message's
    // description instead of this header's.
    m_partMedia.namesFromWire();
    return static_cast<Header*>(this);
}

VBase* ContentTypeHeader::ToWire() {
    ParamHeader::ToWire();
    m_boundary.ToWire();
    m_partMedia.namesToWire();
    return static_cast<Header*>(this);
}

// ---- Content-Disposition

int ContentDispositionHeader::Parse(Parser& aParser) {
    traceParse("ContentDispositionHeader::Parse");
    aParser.ScanWhitespace();
    // Marks the start of the type after the blanks, so that the span up to the position after the
    // scan is the type exactly as written.
    char const* start = aParser.cur();
    if (!aParser.ScanNameHash(IDToken)) {
        logMessage(0, "ContentDispositionHeader::Parse", "Failed - Expected Disposition type ");
        return 0;
    }
    // Text that matches no known disposition turns into NONE, which is what selects the raw copy
    // below.
    m_disposition = aParser.m_name.getText();
    // An extension type (by-reference, ...) is kept as written.
    m_dispositionText = nullptr;
    if (m_disposition == Disposition::NONE) {
        m_dispositionText = AllocateString(SubStr(start, aParser.cur() - start));
        // Without the raw text an extension type could not be written back, so a failed allocation
        // fails the parse.
        if (!m_dispositionText.c_str()) return 0;
    }
    readParams(aParser, ';', 1);
    return 1;
}

int ContentDispositionHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "handling")) return 0;
    m_handling = aValue;
    return 1;
}

int ContentDispositionHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    // The raw text is used when the type is NONE and a text is held; known types are written from
    // their table name.
    if (m_disposition == Disposition::NONE && present(m_dispositionText))
        aBuilder.Append(m_dispositionText.c_str());
    else
        aBuilder.Append(m_disposition.toString());
    if (m_handling != Handling::NONE) aBuilder.AppendParameter("handling", m_handling.toString());
    Parameters::Build(aBuilder);
    aBuilder.AppendCRLF();
    return 1;
}

int ContentDispositionHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<ContentDispositionHeader*>(aFrom));
    return copyText(m_handlingText) && copyText(m_dispositionText) && copyParams();
}

VBase* ContentDispositionHeader::FromWire() {
    ParamHeader::FromWire();
    m_handlingText.FromWire();
    m_dispositionText.FromWire();
    return static_cast<Header*>(this);
}

VBase* ContentDispositionHeader::ToWire() {
    ParamHeader::ToWire();
    m_handlingText.ToWire();
    m_dispositionText.ToWire();
    return static_cast<Header*>(this);
}

// ---- Content-Length

ContentLengthHeader::ContentLengthHeader(RStore* aStore) : Header(aStore, CONTENT_LENGTH) {
    _Message* msg = static_cast<_Message*>(aStore);
    m_part = msg && msg->isParsingPart();
}

// A part's header, or one without a message, answers from m_partLength; otherwise the message
// holds the length, and setContentLength makes the same choice.
long ContentLengthHeader::getContentLength() const {
    _Message* msg = owner(this);
    return (m_part || !msg) ? m_partLength : msg->getContentLength();
}

void ContentLengthHeader::setContentLength(long aLength) {
    _Message* msg = owner(this);
    if (m_part || !msg)
        m_partLength = (int32_t)aLength;
    else
        msg->setContentLength(aLength);
}

// Clears aLength before any check, so a refused value leaves 0 there and the return code alone
// tells it from a real length of 0.
int ContentLengthHeader::parseLength(Parser& aParser, long& aLength) {
    aLength = 0;
    aParser.ScanWhitespace();
    // A value without digits is no size (RFC 3261 20.14), not an empty body.
    if (!aParser.IsDigit()) return 0;
    uint32_t n = aParser.ParseInteger();
    // A length that does not fit a body is refused rather than wrapped.
    if (aParser.isOverflow() || n > 0x7FFFFFFFu) return 0;
    aLength = (long)n;
    return 1;
}

int ContentLengthHeader::Parse(Parser& aParser) {
    traceParse("ContentLengthHeader::Parse");
    long n = 0;
    // Returns before anything is stored, so a malformed value leaves the earlier length unchanged.
    if (!parseLength(aParser, n)) return 0;
    _Message* msg = owner(this);
    if (m_part || !msg)
        m_partLength = (int32_t)n;
    else
        msg->setContentLength(n);
    return 1;
}

int ContentLengthHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    // A part's length is written plainly: the reserved field belongs to the message line.
    if (m_part)
        aBuilder.Append((long)m_partLength);
    else
        aBuilder.reserveContentLength(getContentLength());
    aBuilder.AppendCRLF();
    return 1;
}

int ContentLengthHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    // The target stays a part header or a message header, whatever the source was.
    bool part = m_part;
    TCopy(static_cast<ContentLengthHeader*>(aFrom));
    m_part = part;
    // Source and target may keep their lengths in different places, so the value is read and
    // stored through the accessors. Copying a message's length of 120 into a part header sets
    // m_partLength to 120 and leaves the target's message alone.
    setContentLength(static_cast<ContentLengthHeader*>(aFrom)->getContentLength());
    return 1;
}

// ---- MIME-Version

int MIMEVersionHeader::Parse(Parser& aParser) {
    traceParse("MIMEVersionHeader::Parse");
    m_major = (int16_t)aParser.ParseInteger();
    if (!aParser.ScanChar('.')) {
        logMessage(0, "MIMEVersionHeader::Parse", "Expected minor version number");
        return 0;
    }
    m_minor = (int16_t)aParser.ParseInteger();
    return 1;
}

int MIMEVersionHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    aBuilder.Append((long)m_major);
    aBuilder.Append('.');
    aBuilder.Append((long)m_minor);
    aBuilder.AppendCRLF();
    return 1;
}

int MIMEVersionHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    return TCopy(static_cast<MIMEVersionHeader*>(aFrom));
}

// ---- media ranges

int MediaTypeHeader::Parse(Parser& aParser) {
    aParser.ScanWhitespace();
    m_media.Parse(aParser, store());
    readParams(aParser, ';', 1);
    return 1;
}

int MediaTypeHeader::MapParam(FastHash& aName, SubStr& aValue) {
    if (!paramIs(aName, "charset")) return 0;
    return mapCharset(m_media, aValue, "MediaTypeHeader::MapParam");
}

// Writes neither the header name nor the line end, so that AcceptHeader::Build can put the name
// before it and q and the CRLF after it.
int MediaTypeHeader::Build(Builder& aBuilder) {
    m_media.Build(aBuilder);
    Parameters::Build(aBuilder);
    return 1;
}

int MediaTypeHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<MediaTypeHeader*>(aFrom));
    // copyMedia gets a separate object as its source, so it does not read from the same Media it
    // is filling.
    Media src = m_media;
    return m_media.copyMedia(src, store()) && copyParams();
}

VBase* MediaTypeHeader::FromWire() { return ParamHeader::FromWire(); }
VBase* MediaTypeHeader::ToWire() { return ParamHeader::ToWire(); }

int AcceptHeader::Parse(Parser& aParser) {
    traceParse("AcceptHeader::Parse");
    MediaTypeHeader::Parse(aParser);
    int r = parseListTail(this, aParser);
    // A negative result from the list tail is turned into 0, the failure value the other Parse
    // methods use.
    return r < 0 ? 0 : r;
}

int AcceptHeader::MapParam(FastHash& aName, SubStr& aValue) {
    // A q without a value is not taken: it returns 0 just like an unknown name, and m_q keeps its
    // earlier value.
    if (!paramIs(aName, "q") || aValue.isNull()) return 0;
    m_q = (float)aValue.ToFloat();
    return 1;
}

int AcceptHeader::Build(Builder& aBuilder) {
    appendName(aBuilder, this);
    MediaTypeHeader::Build(aBuilder);
    if (m_q != 0 && m_q != -1) aBuilder.AppendParameter("q", (double)m_q, 3);
    aBuilder.AppendCRLF();
    return 1;
}

int AcceptHeader::Copy(Header* aFrom) {
    if (!aFrom || aFrom->getType() != getType()) return 0;
    TCopy(static_cast<AcceptHeader*>(aFrom));
    // As in MediaTypeHeader::Copy, a local source keeps copyMedia from reading and writing one
    // object. The base Copy is not called, because TCopy here has to cover m_q too.
    Media src = m_media;
    return m_media.copyMedia(src, store()) && copyParams();
}

} // namespace com::kelvane::sip
