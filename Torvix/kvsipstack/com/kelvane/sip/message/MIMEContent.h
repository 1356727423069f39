// The multipart/mixed body: an ordered list of parts, each a body with its own headers.
#pragma once

#include <cstdint>

#include "com/kelvane/sip/message/Content.h"

namespace com::kelvane::sip {

class MIMEContent : public Content {
public:
    // Part headers collected for one part while parsing.
    enum { MAX_PART_HEADERS = 20 };

    explicit MIMEContent(_Message* aOwner) : Content(aOwner, MediaType::MULTIPART, ContentType::MIXED) {}
    // The message's multipart body when it has one, else a new one (not attached).
    static MIMEContent* Create(_Message* aMessage);

    int addSubContent(Content* aPart);
    Content* getSubContent(ContentType aType, long aIndex) const;
    long getSubContentCount(ContentType aType) const;
    string8 getBoundary();
    int setBoundary(char const* aText);
    void setIsSecure(int aSecure) { m_secure = aSecure; }
    int getIsSecure() const { return m_secure; }

    long getContentLength() override { return 0; }
    void setContentLength(long) override {}
    int isEmpty() override { return m_count == 0; }
    int Build(Builder& aBuilder) override;
    int Parse(Parser& aParser) override;
    void Clear() override;
    Content* CopyTo(_Message* aTarget) override;
    virtual int computeUniqueBoundary();
    Content* FromWire() override;
    Content* ToWire() override;

private:
    Content* part(long aIndex) const {
        return (aIndex >= 0 && aIndex < m_count && m_parts.getPtr()) ? m_parts.getPtr()[aIndex].getPtr() : nullptr;
    }
    int parsePart(Parser& aParser, char const* aDelimiter, long aDelimiterLength);

    int32_t m_secure = 0;
    RPtr<RPtr<Content>> m_parts;
    int16_t m_count = 0;
    int16_t m_capacity = 0;
    rstring m_boundary;
};

} // namespace com::kelvane::sip
