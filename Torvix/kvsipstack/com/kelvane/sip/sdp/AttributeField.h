// The a= lines of an SDP body: the stored name/value attribute, and the dispatcher that
// puts each a= line where it belongs (media, codecs, session, or a kept attribute).
#pragma once

#include <cstdint>

#include "com/kelvane/sip/sdp/SdpField.h"

namespace com::kelvane::sip {

class SessionDescription;
class MediaDescription;
class Codec;
class CodecLookup;

// A two-letter language code held inline.
class ISOLang {
public:
    void setLang(char const* aText) { *this = SubStr(aText); }
    ISOLang& operator=(SubStr const& aText) {
        int n = aText.length() < 2 ? aText.length() : 2;
        m_code[0] = n > 0 ? aText.getStart()[0] : 0;
        m_code[1] = n > 1 ? aText.getStart()[1] : 0;
        m_code[2] = 0;
        return *this;
    }
    bool isNull() const { return m_code[0] == 0; }
    operator char const*() const { return m_code; }

private:
    char m_code[3] = {0, 0, 0};
};

class KvfAttribute {
public:
    static char const* const keyNameStrings[3];
    KvfAttribute() = default;
    KvfAttribute(int aAvc, int aPriority) : m_avc(aAvc != 0), m_priority(aPriority != 0), m_set(1) {}
    explicit KvfAttribute(KvfAttribute* aOther) { setKvfAttribute(aOther); }
    void setKvfAttribute(KvfAttribute* aOther) {
        if (!aOther) return;
        m_avc = aOther->m_avc;
        m_priority = aOther->m_priority;
        m_set = 1;
    }
    int getAvcSupported() const { return m_avc; }
    int getPriority() const { return m_priority; }
    bool isSet() const { return m_set != 0; }
    void Clear() { m_set = 0; }
    int ParseKVF(Parser& aParser);
    int BuildKVF(Builder& aBuilder) const;

private:
    int32_t m_avc = 0;
    int32_t m_priority = 0;
    int32_t m_set = 0;
};

class AttributeField : public Field {
public:
    enum Type {
#define KV_SDP_ATTR(id, name) id,
#include "com/kelvane/sip/sdp/SdpTables.def"
#undef KV_SDP_ATTR
        COUNT_
    };
    static char const* const mTypes[COUNT_];

    // Dispatches one a= line (the scanner just after "a="); 1 when it was taken, -1 when
    // a list is at its bound and the body must be refused. aCodecs, when given, finds the
    // codec that an rtpmap or fmtp line names.
    static int Parse(Parser& aParser, SessionDescription& aSession, CodecLookup* aCodecs = nullptr);
    int Build(Builder& aBuilder) const;
    AttributeField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

    // The value after a colon: from the first non-blank to the line end.
    static SubStr parseValue(Parser& aParser);
    static Codec* getCodec(SessionDescription& aSession, long aPayloadType, CodecLookup* aCodecs = nullptr);
    // Whether an attribute of this type names again a single field that the current level (the
    // media description, else the session) already holds.
    static bool repeatsAField(int aType, SessionDescription& aSession, MediaDescription* aMedia);
    static string8 getTypeName(Type aType) { return string8(mTypes[(unsigned)aType < COUNT_ ? aType : 0]); }

    int setName(char const* aName);
    int setValue(char const* aValue);
    int setValue(SubStr const& aValue);
    int setAttribute(char const* aName, char const* aValue) { return setName(aName) && setValue(aValue); }
    // Points at a name that lives as long as the store (a table name).
    void setStaticName(char const* aName) { m_name = aName; }
    string8 getName() const { return string8(m_name); }
    string8 getValue() const { return string8(m_value); }

private:
    rstring m_name;
    rstring m_value;
};

} // namespace com::kelvane::sip
