// Generic parameters (";name=value") of URIs and headers. Classes keep the names
// they know in fields of their own through MapParam; the rest stay in the list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/RStore.h"

namespace com::kelvane::sip {

class Builder;
class Parser;

class Parameter {
public:
    void setName(char const* aName) { m_name = aName; }
    void setValue(char const* aValue) { m_value = aValue; }
    string8 getName() const { return string8(m_name); }
    string8 getValue() const { return string8(m_value); }
    char const* name() const { return m_name; }
    char const* value() const { return m_value; }
    // Copies into the store, or by pointer without one; 1 when the name is present.
    int Copy(Parameter const& aOther, RStoreBase* aStore);
    void ToWire() {
        m_name.ToWire();
        m_value.ToWire();
    }
    void FromWire() {
        m_name.FromWire();
        m_value.FromWire();
    }

private:
    rstring m_name;
    rstring m_value;
};

template <class T>
class RArray {
public:
    long Count() const { return m_count; }
    T& operator[](long aIndex) const { return m_data.getPtr()[aIndex]; }
    bool isFull() const { return m_count >= m_max; }
    long getMaxCount() const { return m_max; }
    void setMaxCount(long aMax) { m_max = (uint16_t)aMax; }
    void Reset() {
        m_data = nullptr;
        m_count = 0;
    }
    T* Alloc() {
        if (!m_data.getPtr() || m_count >= m_max) return nullptr;
        return &m_data.getPtr()[m_count++];
    }
    T* data() const { return m_data.getPtr(); }
    void setData(T* aData) { m_data = aData; }
    void setCount(long aCount) { m_count = (uint16_t)aCount; }
    // Replaces the array with a larger one in the store (old one left behind).
    int Grow(long aNewMax, RStoreBase* aStore);
    RPtr<T>& ptr() { return m_data; }

private:
    RPtr<T> m_data;
    uint16_t m_count = 0;
    uint16_t m_max = 0;
};

class Parameters : public VBase {
public:
    Parameters() = default;
    explicit Parameters(long aMax) { m_params.setMaxCount(aMax); }
    Parameters(Parameters const& aOther) : VBase(), m_params(aOther.m_params) {}
    Parameters& operator=(Parameters const& aOther) {
        m_params = aOther.m_params;
        return *this;
    }

    VBase* FromWire() override;
    VBase* ToWire() override;
    // Offered every parameter read; nonzero when the class kept it in a field.
    virtual int MapParam(FastHash& aName, SubStr& aValue) {
        (void)aName;
        (void)aValue;
        return 0;
    }

    long getCount() const { return m_params.Count(); }
    Parameter* getParameter(long aIndex) const {
        return (aIndex >= 0 && aIndex < m_params.Count()) ? &m_params[aIndex] : nullptr;
    }
    Parameter* findParameter(char const* aName) const;
    string8 getParameter(char const* aName) const;
    int setParameter(char const* aName, char const* aValue, RStoreBase* aStore);
    int setParameter(char const* aName, long aValue, RStoreBase* aStore);
    int removeParameter(char const* aName);
    void setMaxCount(long aMax) {
        if (aMax >= m_params.Count() && aMax <= 0xFFFF) m_params.setMaxCount(aMax);
    }
    Parameter* Allocate(RStoreBase* aStore);
    // Adds a generic parameter with the name and value copied into the store.
    Parameter* addParameter(char const* aName, SubStr const& aValue, RStoreBase* aStore);
    int Parse(Parser& aParser, RStoreBase* aStore, char aSeparator, int aLeading);
    // One "name[=value]" at the parser, offered to MapParam and else kept in the list;
    // 0 when no parameter could be read there (the list ends).
    int ParseOne(Parser& aParser, RStoreBase* aStore);
    // Most lists are empty: that case is answered without a call.
    int Build(Builder& aBuilder) const { return m_params.Count() == 0 ? 0 : buildList(aBuilder, false); }
    // As Build, for the parameters of a URI (no quoting there but of what a URI cannot hold).
    int BuildInUri(Builder& aBuilder) const { return m_params.Count() == 0 ? 0 : buildList(aBuilder, true); }
    // ";name=value" of a header, the value quoted when a bare one could not hold it.
    static void AppendHeaderParameter(Builder& aBuilder, char const* aName, char const* aValue);
    // The same for a name whose length is known (a literal's, counted when compiling).
    template <std::size_t N>
    static void AppendNamedParameter(Builder& aBuilder, char const (&aName)[N], char const* aValue) {
        appendHeaderParameter(aBuilder, aName, (long)N - 1, aValue);
    }
    static void appendHeaderParameter(Builder& aBuilder, char const* aName, long aNameLength, char const* aValue);
    int Build(Builder& aBuilder, char aSeparator, int aLeading) const;
    int CopyTo(RStoreBase* aStore);
    RArray<Parameter>& getArray() { return m_params; }

protected:
    int buildList(Builder& aBuilder, bool aInUri) const;
    RArray<Parameter> m_params;
};

} // namespace com::kelvane::sip
