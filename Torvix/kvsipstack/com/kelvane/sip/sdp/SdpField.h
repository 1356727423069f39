// The lines of an SDP body as field objects: every field is bound to the store of the
// message that carries the body, and its texts and entries live in that store.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/headers/NetAddress.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

namespace Sdp {
enum NetType { IN = 0 };
}

class Field : public RStoreData {
public:
    typedef char FieldType;
    Field() = default;
    Field(RStoreBase* aStore, FieldType aLetter) : m_store(aStore), m_letter(aLetter) {}
    void Init(RStoreBase* aStore, FieldType aLetter) {
        m_store = aStore;
        m_letter = aLetter;
    }
    RStoreBase* getStore() const { return m_store.getPtr(); }
    FieldType getLetter() const { return m_letter; }

    char const* allocateString(char const* aText) {
        RStoreBase* s = m_store.getPtr();
        return s && aText ? s->AllocateString(aText) : nullptr;
    }
    char const* allocateString(SubStr const& aText) {
        RStoreBase* s = m_store.getPtr();
        return s && !aText.isNull() ? s->AllocateString(aText) : nullptr;
    }

    // The letter and '='.
    int Build(Builder& aBuilder) const { return aBuilder.AppendFieldName(m_letter); }
    int Parse(Parser& aParser);
    Field* CopyTo(RStoreBase* aStore) {
        m_store = aStore;
        return this;
    }
    void ToWire() { m_store.ToWire(); }
    void FromWire() { m_store.FromWire(); }

    // A list entry copied byte for byte into a new block of the target store.
    template <class T>
    T* TCopy(RStoreBase* aStore) const {
        if (!aStore) return nullptr;
        void* p = aStore->Allocate((long)sizeof(T));
        if (!p) return nullptr;
        std::memcpy(p, static_cast<T const*>(this), sizeof(T));
        T* copy = static_cast<T*>(p);
        copy->m_store = aStore;
        return copy;
    }

protected:
    RPtr<RStoreBase> m_store;
    FieldType m_letter = 0;
};

// A text line (s=, i=, u=): the rest of the line, blanks folded.
class TextField : public Field {
public:
    int Parse(Parser& aParser);
    int setText(char const* aText);
    string8 getText() const { return string8(m_text); }
    bool isSet() const { return !m_text.isNull(); }
    // Writes the line only when the text is set.
    int Build(Builder& aBuilder) const;
    TextField* CopyTo(RStoreBase* aStore);
    void ToWire() {
        Field::ToWire();
        m_text.ToWire();
    }
    void FromWire() {
        Field::FromWire();
        m_text.FromWire();
    }

protected:
    rstring m_text;
};

class SessionNameField : public TextField {
public:
    int setSessionName(char const* aName) { return setText(aName); }
    string8 getSessionName() const { return getText(); }
    // Always written, also when empty.
    int Build(Builder& aBuilder) const;
};

class InformationField : public TextField {};
class URIField : public TextField {};

class OriginField : public Field {
public:
    // 1; 0 for a line read to its address type that stops there; -1 for one without its net and
    // address types.
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    OriginField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();

    int setUsername(char const* aName);
    int setAddress(char const* aHost);
    void setSessionId(long long aId) { m_sessionId = aId; }
    void setSessionVersion(long long aVersion) { m_sessionVersion = aVersion; }
    void setNetworkType(Sdp::NetType aType) { m_netType = aType; }
    void setAddressType(NetAddress::Type aType) { m_address.setHostType(aType); }
    string8 getUsername() const { return string8(m_username); }
    long long getSessionId() const { return m_sessionId; }
    long long getSessionVersion() const { return m_sessionVersion; }
    NetAddress& getAddress() { return m_address; }
    void bind(RStoreBase* aStore) {
        Init(aStore, 'o');
        m_address.setStore(aStore);
    }

private:
    rstring m_username;
    long long m_sessionId = 0;
    long long m_sessionVersion = 0;
    Sdp::NetType m_netType = Sdp::IN;
    NetAddress m_address;
};

class EMailField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    EMailField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    string8 getAddress() const { return string8(m_address); }
    string8 getName() const { return string8(m_name); }

private:
    rstring m_address;
    rstring m_name;
    rstring m_received;  // the value as read, written back unchanged
};

class PhoneField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    PhoneField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    int setName(char const* aName);
    int setPhoneNumber(char const* aNumber);
    string8 getPhoneNumber() const { return string8(m_number); }
    string8 getName() const { return string8(m_name); }

private:
    rstring m_number;
    rstring m_name;
    rstring m_received;  // the value as read, written back unchanged
};

class ConnectionField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    ConnectionField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    void Init(RStoreBase* aStore, FieldType aLetter) {
        Field::Init(aStore, aLetter);
        m_address.setStore(aStore);
    }

    void setNetworkType(Sdp::NetType aType) { m_netType = aType; }
    void setAddressType(NetAddress::Type aType) { m_address.setHostType(aType); }
    int setAddress(char const* aHost);
    string8 getAddress() const { return m_address.getHost(); }
    NetAddress& getHost() { return m_address; }
    long getTTL() const { return m_ttl; }
    long getNumberOfAddresses() const { return m_count; }
    void setTTL(long aTTL) { m_ttl = (int32_t)aTTL; }
    void setNumberOfAddresses(long aCount) { m_count = (int32_t)aCount; }

private:
    Sdp::NetType m_netType = Sdp::IN;
    NetAddress m_address;
    int32_t m_ttl = 0;
    int32_t m_count = 0;
};

// The bandwidth modifier: one of the known names, or 0 ("OTHER") for any other.
class Bandwidth {
public:
    enum Type { OTHER = 0, TIAS = 1, AS = 2, CT = 3, MSR = 4, COUNT_ };
    static char const* const mType[COUNT_];
    Bandwidth() = default;
    Bandwidth(Type aType) : m_type(aType) {}
    explicit Bandwidth(char const* aText) { *this = aText; }
    Bandwidth& operator=(char const* aText);
    Bandwidth& operator=(SubStr const& aText);
    bool operator==(Type aType) const { return m_type == aType; }
    operator Type() const { return m_type; }
    char const* toString() const { return mType[(unsigned)m_type < COUNT_ ? m_type : 0]; }
    operator char const*() const { return toString(); }

private:
    Type m_type = OTHER;
};

class BandwidthField : public Field {
public:
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    BandwidthField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    void setBandwidthType(Bandwidth aType) { m_type = aType; }
    void setBandwidth(long aValue) { m_bandwidth = (int32_t)aValue; }
    Bandwidth getBandwidthType() const { return m_type; }
    long getBandwidth() const { return m_bandwidth; }
    // The modifier as written: the stored text of one outside the table, else its name.
    string8 getBWType() const;

private:
    Bandwidth m_type;
    rstring m_typeText;
    int32_t m_bandwidth = 0;
};

class KeyField : public Field {
public:
    enum Method { NONE = 0, CLEAR = 1, BASE64 = 2, URI = 3, PROMPT = 4, COUNT_ };
    static char const* const mType[COUNT_];
    int Parse(Parser& aParser);
    int Build(Builder& aBuilder) const;
    KeyField* CopyTo(RStoreBase* aStore);
    void ToWire();
    void FromWire();
    void setMethod(SubStr const& aText);
    string8 getMethod() const { return string8(mType[(unsigned)m_method < COUNT_ ? m_method : 0]); }
    string8 getKey() const { return string8(m_key); }
    bool isSet() const { return m_method != NONE; }

private:
    int32_t m_method = NONE;
    bool m_bare = false;  // "prompt" read without its colon
    rstring m_key;
};

// A line kept as it was received: a letter this model does not know, or a line that has
// no place of its own (a repeat before any time). Written back unchanged.
class RawLineField : public Field {
public:
    int setLine(SubStr const& aText);
    int Build(Builder& aBuilder) const;
    RawLineField* CopyTo(RStoreBase* aStore);
    string8 getText() const { return string8(m_text); }
    void ToWire() {
        Field::ToWire();
        m_text.ToWire();
    }
    void FromWire() {
        Field::FromWire();
        m_text.FromWire();
    }

private:
    rstring m_text;
};

namespace sdp_detail {
// Whether a word holds a byte equal to the byte repeated in aPattern.
inline bool wordHas(uint64_t aWord, uint64_t aPattern) {
    uint64_t x = aWord ^ aPattern;
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}
// The first LF in [p, end), or end. Lines are short: eight bytes a step, no call.
inline char const* findLF(char const* p, char const* end) {
    for (; end - p >= 8; p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (wordHas(w, 0x0a0a0a0a0a0a0a0aull)) break;
    }
    while (p < end && *p != '\n') ++p;
    return p;
}
// The rest of the line from the current position, folds included, without its line end
// (and without a CR before it), as a slice; the parser is left at the line end.
SubStr restOfLine(Parser& aParser);
// Moves to the line end (the LF, or the CR of a CR LF), leaving it unread; a folded line
// (CR LF and a blank) is one line with the line it continues.
void toLineEnd(Parser& aParser);
// At a line end (LF or CR LF) or at the end of the text.
inline bool atLineEnd(Parser& aParser) { return aParser.AtEnd() || aParser.IsCrLf(); }
} // namespace sdp_detail

} // namespace com::kelvane::sip
