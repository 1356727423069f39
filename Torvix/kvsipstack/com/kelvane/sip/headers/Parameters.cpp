#include "com/kelvane/sip/headers/Parameters.h"

#include <cstdio>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

int Parameter::Copy(Parameter const& aOther, RStoreBase* aStore) {
    if (aStore) {
        m_name = aOther.m_name.c_str() ? aStore->AllocateString(aOther.m_name.c_str()) : nullptr;
        m_value = aOther.m_value.c_str() ? aStore->AllocateString(aOther.m_value.c_str()) : nullptr;
        if (aOther.m_value.c_str() && !m_value.c_str()) return 0;
    } else {
        m_name = aOther.m_name.c_str();
        m_value = aOther.m_value.c_str();
    }
    return m_name.c_str() ? 1 : 0;
}

template <class T>
int RArray<T>::Grow(long aNewMax, RStoreBase* aStore) {
    if (!aStore || aNewMax <= 0 || aNewMax > 0xFFFF || aNewMax < m_count) return 0;
    T* arr = static_cast<T*>(aStore->Allocate(aNewMax * (long)sizeof(T)));
    if (!arr) return 0;
    if (m_data.getPtr() && m_count) std::memcpy((void*)arr, (void*)m_data.getPtr(), sizeof(T) * m_count);
    m_data = arr;
    m_max = (uint16_t)aNewMax;
    return 1;
}
template class RArray<Parameter>;

VBase* Parameters::FromWire() {
    m_params.ptr().FromWire();
    for (long i = 0; i < m_params.Count(); ++i) m_params[i].FromWire();
    return this;
}

VBase* Parameters::ToWire() {
    for (long i = 0; i < m_params.Count(); ++i) m_params[i].ToWire();
    m_params.ptr().ToWire();
    return this;
}

Parameter* Parameters::findParameter(char const* aName) const {
    if (!aName) return nullptr;
    for (long i = 0; i < m_params.Count(); ++i) {
        char const* n = m_params[i].name();
        if (n && std::strcmp(n, aName) == 0) return &m_params[i];
    }
    return nullptr;
}

string8 Parameters::getParameter(char const* aName) const {
    Parameter* p = findParameter(aName);
    return p ? p->getValue() : string8();
}

Parameter* Parameters::Allocate(RStoreBase* aStore) {
    if (Parameter* p = m_params.Alloc()) return p;
    long max = m_params.getMaxCount();
    if (max <= 0) return nullptr;
    long newMax = m_params.data() ? max + m_params.Count() : max;
    if (!m_params.Grow(newMax, aStore)) return nullptr;
    return m_params.Alloc();
}

Parameter* Parameters::addParameter(char const* aName, SubStr const& aValue, RStoreBase* aStore) {
    if (!aStore) return nullptr;
    Parameter* p = Allocate(aStore);
    if (!p) return nullptr;
    p->setName(aStore->AllocateString(aName));
    p->setValue(aValue.isNull() ? nullptr : aStore->AllocateString(aValue));
    return p;
}

int Parameters::setParameter(char const* aName, char const* aValue, RStoreBase* aStore) {
    if (!aName) return 0;
    FastHash h(aName);
    SubStr v(aValue);
    if (MapParam(h, v)) return 1;
    Parameter* p = findParameter(aName);
    if (p) {
        p->setValue(aValue && aStore ? aStore->AllocateString(aValue) : aValue);
        return 1;
    }
    if (!aStore) return 0;
    p = Allocate(aStore);
    if (!p) return 0;
    p->setName(aStore->AllocateString(aName));
    p->setValue(aValue ? aStore->AllocateString(aValue) : nullptr);
    return 1;
}

int Parameters::setParameter(char const* aName, long aValue, RStoreBase* aStore) {
    if (!aName || !aStore) return 0;
    char digits[24];
    std::snprintf(digits, sizeof digits, "%ld", aValue);
    char const* text = aStore->AllocateString(digits);
    Parameter* p = findParameter(aName);
    if (!p) {
        p = Allocate(aStore);
        if (!p) return 0;
        p->setName(aName);  // stored by pointer
    }
    p->setValue(text);
    return 1;
}

int Parameters::removeParameter(char const* aName) {
    Parameter* p = findParameter(aName);
    if (!p) return 0;
    p->setName(nullptr);
    p->setValue(nullptr);
    return 1;
}

int Parameters::Parse(Parser& aParser, RStoreBase* aStore, char aSeparator, int aLeading) {
    aParser.ScanWhitespace();
    if (aLeading) {
        if (!aParser.ScanChar(aSeparator)) return 0;
    }
    aParser.ScanWhitespace();
    for (;;) {
        if (aParser.AtEnd() || aParser.IsCrLf()) return 0;
        if (!ParseOne(aParser, aStore)) return 0;
        if (!aParser.ScanSeparator(aSeparator)) break;
    }
    return 1;
}

int Parameters::ParseOne(Parser& aParser, RStoreBase* aStore) {
    if (!aParser.ScanParam(0)) return 0;
    SubStr& value = aParser.getSubStr();
    if (!MapParam(aParser.m_name, value)) {
        if (!addParameter(aParser.m_name.getText(), value, aStore))
            logMessage(0, "Parameters::Parse", "Out of parameter space, increase parameter max count");
    }
    return 1;
}

namespace {
// The bytes of a bare header value: token bytes, ':', '[' and ']'; never the NUL.
struct BareBytes {
    bool in[256] = {};
    BareBytes() {
        for (int c = 1; c < 256; ++c) in[c] = IsToken((char)c) || c == ':' || c == '[' || c == ']';
    }
};

// A value read from a quoted string may hold bytes that a bare value cannot (blanks, ';',
// '<', ...): it is written quoted again, so that the rebuilt header says what it said.
// In a URI a value is parameter bytes; in a header a bare value is a token or a host
// (with an IPv6 reference's brackets and colons): anything else goes back quoted.
// The length of the value when it goes back bare, -1 when it must be quoted: one pass
// that also measures it, so that the writer need not count it again.
long bareLength(char const* aValue, bool aInUri) {
    if (!*aValue) return aInUri ? 0 : -1;  // an empty value read back bare would end the list
    char const* p = aValue;
    if (aInUri) {
        while (IsParam(*p)) ++p;  // the closing NUL is in no class
    } else {
        // Four bytes a step; each is looked at only after the one before it was in the
        // set, so nothing past the closing NUL is read.
        unsigned char const* u = (unsigned char const*)p;
        static BareBytes const kBare;  // made on first use: the class map is set by then
        bool const* in = kBare.in;
        while (in[u[0]] && in[u[1]] && in[u[2]] && in[u[3]]) u += 4;
        while (in[*u]) ++u;
        p = (char const*)u;
    }
    return *p ? -1 : (long)(p - aValue);
}
bool needsQuotes(char const* aValue, bool aInUri) { return bareLength(aValue, aInUri) < 0; }
void appendQuotedValue(Builder& aBuilder, char const* aValue) {
    aBuilder.Append('"');
    aBuilder.Append(aValue);
    aBuilder.Append('"');
}
} // namespace

void Parameters::AppendHeaderParameter(Builder& aBuilder, char const* aName, char const* aValue) {
    if (aName) appendHeaderParameter(aBuilder, aName, (long)std::strlen(aName), aValue);
}

void Parameters::appendHeaderParameter(Builder& aBuilder, char const* aName, long aNameLength, char const* aValue) {
    long bare = aValue ? bareLength(aValue, false) : 0;
    if (bare < 0) {
        aBuilder.AppendParameter(aName);
        appendQuotedValue(aBuilder, aValue);
    } else {
        aBuilder.AppendParameter(aName, aNameLength, aValue, bare, '=');
    }
}

int Parameters::buildList(Builder& aBuilder, bool aInUri) const {
    for (long i = 0; i < m_params.Count(); ++i) {
        Parameter const& p = m_params[i];
        if (!p.name()) continue;
        long bare = p.value() ? bareLength(p.value(), aInUri) : 0;
        if (bare < 0) {
            aBuilder.AppendParameter(p.name());
            appendQuotedValue(aBuilder, p.value());
        } else {
            aBuilder.AppendParameter(p.name(), (long)std::strlen(p.name()), p.value(), bare, '=');
        }
    }
    return 1;
}

int Parameters::Build(Builder& aBuilder, char aSeparator, int aLeading) const {
    bool wrote = false;
    for (long i = 0; i < m_params.Count(); ++i) {
        Parameter const& p = m_params[i];
        if (!p.name() || !p.value()) continue;
        if (wrote || aLeading) aBuilder.Append(aSeparator);
        aBuilder.Append(p.name());
        aBuilder.Append('=');
        if (needsQuotes(p.value(), false))
            appendQuotedValue(aBuilder, p.value());
        else
            aBuilder.Append(p.value());
        wrote = true;
    }
    return (wrote || aLeading) ? 1 : 0;
}

int Parameters::CopyTo(RStoreBase* aStore) {
    if (m_params.Count() == 0) return 1;
    if (!aStore) return 0;
    long max = m_params.getMaxCount() > m_params.Count() ? m_params.getMaxCount() : m_params.Count();
    Parameter* arr = static_cast<Parameter*>(aStore->Allocate(max * (long)sizeof(Parameter)));
    if (!arr) {
        logMessage(0, "Parameters::CopyTo", "Out of storage");
        return 0;
    }
    Parameter* old = m_params.data();
    long count = m_params.Count();
    m_params.setData(arr);
    m_params.setMaxCount(max);
    for (long i = 0; i < count; ++i) {
        if (!old[i].name()) continue;  // removed: stays empty
        if (!arr[i].Copy(old[i], aStore)) {
            logMessage(0, "Parameters::Copy", "failed to allocate string in new store");
            return 0;
        }
    }
    return 1;
}

} // namespace com::kelvane::sip
