// Headers whose value is a list of tokens: methods, event packages, option tags,
// encodings, languages, Call-IDs, privacy values and resource priorities.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/headers/HeaderKit.h"

namespace com::kelvane::sip {

class AllowHeader : public Header {
public:
    explicit AllowHeader(RStore* aStore) : Header(aStore, ALLOW) {}
    uint32_t getMethods() const { return m_methods; }
    void setMethods(uint32_t aMethods) { m_methods = aMethods; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    uint32_t m_methods = 0;
};

class AllowEventsHeader : public Header {
public:
    explicit AllowEventsHeader(RStore* aStore) : Header(aStore, ALLOW_EVENTS) {}
    uint32_t getEvents() const { return m_events; }
    void setEvents(uint32_t aEvents) { m_events = aEvents; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;

private:
    uint32_t m_events = 0;
};

// Supported, Require and Unsupported: option-tag sets.
class OptionTagHeader : public Header {
public:
    OptionTagHeader(RStore* aStore, Type aType) : Header(aStore, aType) {}
    OptionTag getOptionTag() const { return m_tags; }
    void setOptionTag(OptionTag aTags) { m_tags = aTags; }
    // The tags of the value that the table does not know, as written, comma-separated;
    // null when there are none. A user agent names them when it refuses the request.
    char const* getUnknownTags() const { return m_unknown.c_str(); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    OptionTag m_tags;
    rstring m_unknown;
};

class SupportedHeader : public OptionTagHeader {
public:
    explicit SupportedHeader(RStore* aStore) : OptionTagHeader(aStore, SUPPORTED) {}
};
class RequireHeader : public OptionTagHeader {
public:
    explicit RequireHeader(RStore* aStore) : OptionTagHeader(aStore, REQUIRE) {}
};
class UnsupportedHeader : public OptionTagHeader {
public:
    explicit UnsupportedHeader(RStore* aStore) : OptionTagHeader(aStore, UNSUPPORTED) {}
};

// A header whose whole value is one normalised line of text.
class LineHeader : public Header {
public:
    LineHeader(RStore* aStore, Type aType) : Header(aStore, aType) {}
    string8 getText() const { return string8(m_text); }
    int setText(char const* aText) { return SetHeader(aText, m_text); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    // Reads the rest of the line; 0 when it is empty and aRequired is set.
    int parseLine(Parser& aParser, char const* aWhere, bool aRequired);
    rstring m_text;
};

class ProxyRequireHeader : public LineHeader {
public:
    explicit ProxyRequireHeader(RStore* aStore) : LineHeader(aStore, PROXY_REQUIRE) {}
    int Parse(Parser& aParser) override { return parseLine(aParser, "ProxyRequireHeader::Parse", true); }
};

// One encoding token with parameters (Accept-Encoding, Content-Encoding).
class EncodingHeader : public ParamHeader {
public:
    EncodingHeader(RStore* aStore, Type aType) : ParamHeader(aStore, aType, 4) {}
    string8 getEncoding() const { return string8(m_encoding); }
    int setEncoding(char const* aText);
    int Parse(Parser& aParser) override;
    // The value and its parameters only.
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int buildLine(Builder& aBuilder);
    rstring m_encoding;
};

class AcceptEncodingHeader : public EncodingHeader {
public:
    explicit AcceptEncodingHeader(RStore* aStore) : EncodingHeader(aStore, ACCEPT_ENCODING) {}
    int Build(Builder& aBuilder) override { return buildLine(aBuilder); }
};
class ContentEncodingHeader : public EncodingHeader {
public:
    explicit ContentEncodingHeader(RStore* aStore) : EncodingHeader(aStore, CONTENT_ENCODING) {}
    int Build(Builder& aBuilder) override { return buildLine(aBuilder); }
};

class AcceptLanguageHeader : public ParamHeader {
public:
    explicit AcceptLanguageHeader(RStore* aStore) : ParamHeader(aStore, ACCEPT_LANGUAGE, 0) {}
    string8 getAcceptLanguage() const { return string8(m_language); }
    int setAcceptLanguage(char const* aText);
    float getQValue() const { return m_q; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_language;
    float m_q = -1;
};

// One token per header object: Content-Language (a language), In-Reply-To (a Call-ID).
class ItemHeader : public Header {
public:
    ItemHeader(RStore* aStore, Type aType) : Header(aStore, aType) {}
    string8 getValue() const { return string8(m_value); }
    int setValue(char const* aText) { return SetHeader(aText, m_value); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    rstring m_value;
};

class ContentLanguageHeader : public ItemHeader {
public:
    explicit ContentLanguageHeader(RStore* aStore) : ItemHeader(aStore, CONTENT_LANGUAGE) {}
};
class InReplyToHeader : public ItemHeader {
public:
    explicit InReplyToHeader(RStore* aStore) : ItemHeader(aStore, IN_REPLY_TO) {}
};

class PrivacyHeader : public ParamHeader {
public:
    explicit PrivacyHeader(RStore* aStore) : ParamHeader(aStore, PRIVACY, 8) {}
    Privacy getPrivacy() const { return m_privacy; }
    void setPrivacy(Privacy aPrivacy) { m_privacy = aPrivacy; }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int MapParam(FastHash& aName, SubStr& aValue) override;

private:
    Privacy m_privacy;
};

class ResourcePriorityHeader : public Header {
public:
    explicit ResourcePriorityHeader(RStore* aStore) : Header(aStore, RESOURCE_PRIORITY) {}
    string8 getValue() const { return string8(m_value); }
    string8 getNamespace() const { return string8(m_namespace); }
    string8 getPriority() const { return string8(m_priority); }
    int Parse(Parser& aParser) override;
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_value, m_namespace, m_priority;
};

} // namespace com::kelvane::sip
