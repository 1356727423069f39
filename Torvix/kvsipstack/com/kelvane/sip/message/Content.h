// Message bodies: the MIME description of a body (Media), the abstract body (Content)
// and the fallback body that keeps the raw octets (UnknownContent).
#pragma once

#include <cstdint>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/headers/Header.h"

namespace com::kelvane::sip {

class _Message;
class Builder;
class Parser;

// Media type, subtype and charset of a body; zero-filled it is the empty description.
class Media {
public:
    Media() = default;
    Media(MediaType aType, ContentType aSubtype) : m_mediaType(aType), m_contentType(aSubtype) {}

    MediaType getMediaType() const { return m_mediaType; }
    ContentType getContentType() const { return m_contentType; }
    Charset getCharset() const { return m_charset; }
    void setMediaType(MediaType aType) {
        m_mediaType = aType;
        m_typeName = nullptr;
    }
    void setContentType(ContentType aSubtype) { m_contentType = aSubtype; }
    void setCharset(Charset aCharset) { m_charset = aCharset; }
    void setMediaType(MediaType aType, ContentType aSubtype) {
        m_mediaType = aType;
        m_contentType = aSubtype;
        m_subtypeName = nullptr;
        m_typeName = nullptr;
    }
    void setMedia(MediaType aType, ContentType aSubtype, Charset aCharset) {
        setMediaType(aType, aSubtype);
        m_charset = aCharset;
    }
    int setMedia(char const* aText, RStoreBase* aStore);
    // No type was ever given (a part read without a Content-Type, text/plain by default).
    bool isUndescribed() const {
        return m_mediaType == MediaType::OTHER && m_contentType == ContentType::UNKNOWN && m_subtypeName.isNull() &&
               m_typeName.isNull();
    }
    // Subtype 0 with its own text kept in the store.
    int setContentTypeName(char const* aName, RStoreBase* aStore);
    // The subtype's own text when it is outside the table, else the table text.
    string8 getContentTypeName() const;
    // Copies the whole description; the subtype name is copied into the store when given.
    int copyMedia(Media const& aOther, RStoreBase* aStore);

    int Parse(Parser& aParser, RStoreBase* aStore);
    int Build(Builder& aBuilder) const;
    // The names kept in the store, made self-relative and back (wire form).
    void namesToWire() {
        m_typeName.ToWire();
        m_subtypeName.ToWire();
    }
    void namesFromWire() {
        m_subtypeName.FromWire();
        m_typeName.FromWire();
    }
    void Clear() {
        m_mediaType = MediaType::OTHER;
        m_contentType = ContentType::UNKNOWN;
        m_charset = Charset::NONE;
        m_subtypeName = nullptr;
        m_typeName = nullptr;
    }

protected:
    MediaType m_mediaType;
    ContentType m_contentType;
    Charset m_charset;
    rstring m_subtypeName;
    rstring m_typeName;  // a type outside the table, as read (lower case)
};

// The body of a message, or one part of a multipart body. Lives in its message's store
// and is never freed on its own.
class Content : public Media {
public:
    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }
    static void* operator new(std::size_t, void* aWhere) noexcept { return aWhere; }
    static void operator delete(void*, void*) noexcept {}

    Content(_Message* aOwner, MediaType aType, ContentType aSubtype)
        : Media(aType, aSubtype), m_owner(aOwner) {}
    Content(Content const&) = default;
    Content& operator=(Content const&) = default;

    virtual int buildHeaders(Builder& aBuilder);
    virtual int buildMedia(Builder& aBuilder) { return Media::Build(aBuilder); }
    virtual int Build(Builder&) { return 1; }
    virtual void Clear() = 0;
    virtual Content* CopyTo(_Message* aTarget) = 0;
    virtual Content* FromWire();
    virtual int Parse(Parser& aParser) = 0;
    virtual Content* ToWire();
    virtual long getContentLength() = 0;
    virtual int isEmpty() = 0;
    virtual void setContentLength(long aLength) = 0;

    _Message* getMessage() const { return m_owner.getPtr(); }
    RStoreBase* getStore() const;
    char const* AllocateString(char const* aText);
    bool isTopContent() const;

    // Part headers (the headers of this body as a part of a multipart body).
    Header* getHeader(Header::Type aType, long aIndex) const;
    long getHeaderCount(Header::Type aType) const;
    long getPartHeaderCount() const { return m_partHeaders.getCount(); }
    Header* getPartHeader(long aIndex) const { return m_partHeaders.Item(aIndex); }
    int addPartHeader(Header* aHeader);
    // Re-homes this body into the target message; part headers are re-created there.
    int Copy(_Message* aTarget, Content const& aSource);

protected:
    // "Content-Type: " with the description and the part's own parameters, no line end.
    int buildPartContentType(Builder& aBuilder);

    RPtr<_Message> m_owner;
    RStoreVector<Header> m_partHeaders;
};

// The fallback body: the raw octets as received.
class UnknownContent : public Content {
public:
    explicit UnknownContent(_Message* aOwner) : Content(aOwner, MediaType::OTHER, ContentType::UNKNOWN) {}
    static UnknownContent* Create(_Message* aMessage, char const* aType, long aLength, void const* aData);

    virtual char* getContentBuffer() { return m_body.getStart(); }
    long getContentLength() override { return m_body.getLength(); }
    int isEmpty() override { return m_body.getLength() == 0; }
    void setContentLength(long aLength) override { m_body.setStorage(m_body.getStart(), aLength, nullptr); }

    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    void Clear() override;
    Content* CopyTo(_Message* aTarget) override;
    Content* FromWire() override;
    Content* ToWire() override;

protected:
    // Takes n octets from the parser into the store; 0 when fewer are left or no room.
    int keepOctets(Parser& aParser);
    // Copies fields and octets into an object of the same class placed in the target.
    int copyInto(UnknownContent* aCopy, _Message* aTarget) const;

    RMem m_body;
};

} // namespace com::kelvane::sip
