#include "com/kelvane/sip/headers/Header.h"

#include <mutex>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

HeaderName const Header::sHeaderName[Header::TYPE_COUNT] = {
    {nullptr, nullptr, 0},
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) {longName, compact, id},
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    {"", nullptr, EXTENSION},
};

char const* const Header::sWrittenName[Header::TYPE_COUNT] = {
    "",
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) writtenAs,
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    "",
};

uint8_t const Header::sWrittenLength[Header::TYPE_COUNT] = {
    0,
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) sizeof(writtenAs) - 1,
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    0,
};

// Rows must be in id order without gaps: the arrays above are indexed by type.
#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs) \
    static_assert(Header::Enum == id, "header table out of order");
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER

std::atomic<FastHashTable*> Header::sMap{nullptr};

namespace {
std::once_flag gMapOnce;
}

void Header::createMap() {
    std::call_once(gMapOnce, [] { sMap.store(FastHashTable::Create(sHeaderName, TYPE_COUNT, 95), std::memory_order_release); });
}

// The table is never freed while the process runs: another thread may be reading it,
// and a later message would only build the same table again.
void Header::deleteMap() {}

Header::Type Header::toType(char const* aName) {
    if (!aName) return NONE;
    FastHash h(aName);
    return toType(&h);
}

Header::Type Header::toType(FastHash const* aName) {
    if (!aName) return NONE;
    FastHashTable* map = sMap.load(std::memory_order_acquire);
    if (!map) {
        createMap();
        map = sMap.load(std::memory_order_acquire);
    }
    return map ? (Type)map->Find(aName) : NONE;
}

string8 Header::getLongName(long aType) {
    if (aType <= 0 || aType >= TYPE_COUNT) return string8();
    return string8(sHeaderName[aType].mLongName);
}

char const* Header::getWrittenName(long aType) {
    if (aType <= 0 || aType >= TYPE_COUNT) return "";
    return sWrittenName[aType];
}

VBase* Header::FromWire() {
    m_store.FromWire();
    return this;
}

VBase* Header::ToWire() {
    m_store.ToWire();
    return this;
}

int Header::Build(Builder& aBuilder) {
    aBuilder.Append(getLongName().toString());
    aBuilder.Append(": ");
    return 1;
}

int Header::Copy(Header*) { return 0; }

int Header::Parse(Parser&) {
    logMessage(2, "Header::Parse", "");
    return 0;
}

int Header::SetHeader(char const* aValue, rstring& aField) {
    if (!aValue) return 1;
    char const* cur = aField.c_str();
    if (cur && std::strcmp(cur, aValue) == 0) return 1;
    size_t n = std::strlen(aValue);
    RStoreBase* store = getStore();
    // Same length and the old text lies in our own store: overwrite it in place.
    if (cur && std::strlen(cur) == n && store && store->isInBuffer(cur)) {
        std::memmove(const_cast<char*>(cur), aValue, n + 1);
        aField = cur;
        return 1;
    }
    char const* copy = store ? store->AllocateString(aValue, (long)n) : nullptr;
    aField = copy;
    return copy ? 1 : 0;
}

int Header::makeFirst() {
    RStore* s = m_store.getPtr();
    if (!s) return 0;
    return s->MakeFirstItem(m_type, this);
}

char const* Header::AllocateString(char const* aText) {
    RStoreBase* s = getStore();
    return s ? s->AllocateString(aText) : nullptr;
}

// ---- raw-value headers ----------------------------------------------------

int BaseExtensionHeader::setValue(char const* aValue) {
    m_value = AllocateString(aValue);
    return aValue == nullptr || m_value.c_str() != nullptr;
}

int BaseExtensionHeader::buildNamed(Builder& aBuilder, char const* aName) {
    aBuilder.AppendHeaderName(aName);
    if (m_value.c_str()) aBuilder.Append(m_value.c_str());
    return aBuilder.AppendCRLF();
}

int BaseExtensionHeader::Build(Builder& aBuilder) {
    buildNamed(aBuilder, getLongName().toString());
    return 1;
}

int BaseExtensionHeader::Copy(Header* aFrom) {
    BaseExtensionHeader* from = dynamic_cast<BaseExtensionHeader*>(aFrom);
    if (!from || !TCopy(from)) return 0;
    return m_value.CopyTo(getStore());
}

int BaseExtensionHeader::Parse(Parser& aParser) {
    traceParse("BaseExtensionHeader::Parse");
    RStoreBase* s = getStore();
    if (!s) {
        aParser.ScanLine(nullptr);
        return 0;
    }
    m_value = aParser.ScanLine(s);
    return 1;
}

VBase* BaseExtensionHeader::FromWire() {
    Header::FromWire();
    m_value.FromWire();
    return this;
}

VBase* BaseExtensionHeader::ToWire() {
    Header::ToWire();
    m_value.ToWire();
    return this;
}

int ExtensionHeader::setName(char const* aName) {
    m_name = AllocateString(aName);
    return aName == nullptr || m_name.c_str() != nullptr;
}

int ExtensionHeader::Build(Builder& aBuilder) {
    buildNamed(aBuilder, m_name.c_str() ? m_name.c_str() : "");
    return 1;
}

int ExtensionHeader::Copy(Header* aFrom) {
    ExtensionHeader* from = dynamic_cast<ExtensionHeader*>(aFrom);
    if (!from || !TCopy(from)) return 0;
    if (!m_name.CopyTo(getStore())) return 0;
    return m_value.CopyTo(getStore());
}

VBase* ExtensionHeader::FromWire() {
    BaseExtensionHeader::FromWire();
    m_name.FromWire();
    return this;
}

VBase* ExtensionHeader::ToWire() {
    BaseExtensionHeader::ToWire();
    m_name.ToWire();
    return this;
}

int PAssociatedURIHeader::Copy(Header* aFrom) {
    PAssociatedURIHeader* from = dynamic_cast<PAssociatedURIHeader*>(aFrom);
    if (!from || !TCopy(from)) return 0;
    return m_value.CopyTo(getStore());
}

} // namespace com::kelvane::sip
