// The header model: the base class of every SIP header, the header type table and
// the headers that keep their value as raw text.
#pragma once

#include <atomic>

#include <cstdint>
#include <cstring>
#include <typeinfo>

#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/SubStr.h"

namespace com::kelvane::sip {

class Builder;
class Parser;

// Forward declarations of every header class of the table.
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) class Class;
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
class ExtensionHeader;
class BaseExtensionHeader;

class Header : public VBase {
public:
    enum Type {
        NONE = 0,
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) Enum = id,
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
        EXTENSION = 74,
        TYPE_COUNT = 75
    };

    // {long name, compact name or null, type}; entry i has type i.
    static HeaderName const sHeaderName[TYPE_COUNT];
    // The name each class writes on the wire (empty for 0 and 74).
    static char const* const sWrittenName[TYPE_COUNT];
    // The lengths of the written names, so that a header line starts without a count.
    static uint8_t const sWrittenLength[TYPE_COUNT];
    // Built once, by whichever thread needs it first, and kept for the life of the
    // process: readers in other threads never see it half made or freed.
    static std::atomic<FastHashTable*> sMap;

    Header() = default;
    Header(RStore* aStore, Type aType) : m_store(aStore), m_type(aType) {}
    Header(Header const& aOther) : VBase(), m_store(aOther.m_store), m_type(aOther.m_type) {}
    Header& operator=(Header const& aOther) {
        m_store = aOther.m_store;
        m_type = aOther.m_type;
        return *this;
    }

    VBase* FromWire() override;
    VBase* ToWire() override;
    virtual int Build(Builder& aBuilder);
    virtual int Copy(Header* aFrom);
    virtual int Parse(Parser& aParser);
    virtual int SetHeader(char const* aValue, rstring& aField);

    Type getType() const { return m_type; }
    operator Type() const { return m_type; }
    string8 getLongName() const { return getLongName(m_type); }
    static string8 getLongName(long aType);
    static char const* getWrittenName(long aType);
    // Writes "Name: " for the type (nothing but ": " for 0 and 74).
    static int appendWrittenName(Builder& aBuilder, long aType) {
        if (aType <= 0 || aType >= TYPE_COUNT) return aBuilder.AppendHeaderName("", 0);
        return aBuilder.AppendHeaderName(sWrittenName[aType], sWrittenLength[aType]);
    }

    static void createMap();
    static void deleteMap();
    static Type toType(char const* aName);
    static Type toType(FastHash const* aName);

    RStore* getMessage() const { return m_store.getPtr(); }
    RStoreBase* getStore() const {
        RStore* s = m_store.getPtr();
        return s ? static_cast<RStoreBase*>(s) : nullptr;
    }
    int makeFirst();
    char const* AllocateString(char const* aText);
    // Inline: every parsed field value is copied through here.
    char const* AllocateString(SubStr const& aText) {
        RStoreBase* s = getStore();
        return s ? s->AllocateString(aText) : nullptr;
    }
    // A header is never moved to another store by itself.
    Header* CopyTo(RStoreBase*) { return nullptr; }

    // First step of every Copy: the whole object from the source, except the owning
    // store reference, which stays this header's.
    template <class T>
    int TCopy(T const* aFrom) {
        if (!aFrom) return 0;
        // Only an object of exactly the same class may be copied bit for bit.
        if (typeid(*aFrom) != typeid(*this)) return 0;
        T* self = static_cast<T*>(this);
        if (static_cast<void const*>(self) == static_cast<void const*>(aFrom)) return 1;
        RPtr<RStore> keep = m_store;
        std::memcpy(static_cast<void*>(self), static_cast<void const*>(aFrom), sizeof(T));
        m_store = keep;
        return 1;
    }

protected:
    // Logs the class's parse entry at trace level. Inline: every header read passes here,
    // and without a log hook it is one test.
    static void traceParse(char const* aWhere) { logMessage(2, aWhere, ""); }

    RPtr<RStore> m_store;
    Type m_type = NONE;
};

// A header whose value is kept as raw text.
class BaseExtensionHeader : public Header {
public:
    BaseExtensionHeader(RStore* aStore, Type aType) : Header(aStore, aType) {}
    int setValue(char const* aValue);
    string8 getValue() const { return string8(m_value); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    int Parse(Parser& aParser) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

protected:
    int buildNamed(Builder& aBuilder, char const* aName);
    rstring m_value;
};

// A header whose name is not in the table; the name is lower-cased when parsed.
class ExtensionHeader : public BaseExtensionHeader {
public:
    explicit ExtensionHeader(RStore* aStore) : BaseExtensionHeader(aStore, EXTENSION) {}
    int setName(char const* aName);
    string8 getName() const { return string8(m_name); }
    int Build(Builder& aBuilder) override;
    int Copy(Header* aFrom) override;
    VBase* FromWire() override;
    VBase* ToWire() override;

private:
    rstring m_name;
};

class PAssociatedURIHeader : public BaseExtensionHeader {
public:
    explicit PAssociatedURIHeader(RStore* aStore) : BaseExtensionHeader(aStore, P_ASSOCIATED_URI) {}
    int Copy(Header* aFrom) override;
};

} // namespace com::kelvane::sip
