// Headers that describe a body: Content-Type, Content-Disposition, Content-Length,
// MIME-Version, and the media-range header Accept.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"
#include "com/kelvane/sip/message/Content.h"

namespace com::kelvane::sip {

// The message's own Content-Type keeps its values in the message's body description;
// one among a multipart part's headers keeps them in its own description for the part.
class ContentTypeHeader : public ParamHeader {
public:
    explicit ContentTypeHeader(RStore* aStore);

    ContentType getContentType() const { return media()->getContentType(); }
    MediaType getMediaType() const { return media()->getMediaType(); }
    Charset getCharset() const { return media()->getCharset(); }
    void setContentType(ContentType aSubtype) { media()->setContentType(aSubtype); }
    void setMediaType(MediaType aType) { media()->setMediaType(aType); }
    void setMediaType(MediaType aType, ContentType aSubtype) { media()->setMediaType(aType, aSubtype); }
    void setCharset(Charset aCharset) { media()->setCharset(aCharset); }
    string8 getBoundary() const { return string8(m_boundary); }
    int setBoundary(char const* aText);
    // The description these values live in.
    Media* media() const;
    bool isPartHeader() const { return m_part; }
    // Makes this header describe a multipart part instead of its message.
    void setPartHeader() { m_part = true; }

    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_boundary;
    bool m_part = false;
    Media m_partMedia;
};

class ContentDispositionHeader : public ParamHeader {
public:
    explicit ContentDispositionHeader(RStore* aStore) : ParamHeader(aStore, CONTENT_DISPOSITION, 2) {}
    Disposition getDisposition() const { return m_disposition; }
    void setDisposition(Disposition aDisposition) {
        m_disposition = aDisposition;
        m_dispositionText = nullptr;
    }
    Handling getHandling() const { return m_handling; }
    void setHandling(Handling aHandling) { m_handling = aHandling; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    Disposition m_disposition;
    Handling m_handling;
    rstring m_handlingText;
    rstring m_dispositionText;  // an extension type as written
};

// The message's Content-Length keeps its value in the message; one among a part's
// headers keeps its own.
class ContentLengthHeader : public Header {
public:
    explicit ContentLengthHeader(RStore* aStore);
    long getContentLength() const;
    void setContentLength(long aLength);
    void setPartHeader() { m_part = true; }
    // A Content-Length value as every reader of one takes it: decimal digits after blanks (folded
    // lines among them), at most 2^31-1. 1 with the size, 0 for anything else.
    static int parseLength(Parser& aParser, long& aLength);
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    bool m_part = false;
    int32_t m_partLength = 0;
};

class MIMEVersionHeader : public Header {
public:
    explicit MIMEVersionHeader(RStore* aStore) : Header(aStore, MIME_VERSION) {}
    int getMajor() const { return m_major; }
    int getMinor() const { return m_minor; }
    void setVersion(int aMajor, int aMinor) {
        m_major = (int16_t)aMajor;
        m_minor = (int16_t)aMinor;
    }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    int16_t m_major = 0;
    int16_t m_minor = 0;
};

// A media range with parameters (the value of Accept).
class MediaTypeHeader : public ParamHeader {
public:
    MediaTypeHeader(RStore* aStore, Type aType) : ParamHeader(aStore, aType, 2) {}
    Media& getMedia() { return m_media; }
    MediaType getMediaType() const { return m_media.getMediaType(); }
    ContentType getContentType() const { return m_media.getContentType(); }
    int Parse(Parser& aParser) override;
    // The description and parameters only.
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    Media m_media;
};

class AcceptHeader : public MediaTypeHeader {
public:
    explicit AcceptHeader(RStore* aStore) : MediaTypeHeader(aStore, ACCEPT) {}
    float getQValue() const { return m_q; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;

private:
    float m_q = -1;
};

} // namespace com::kelvane::sip
