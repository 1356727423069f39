#include "com/kelvane/sip/base/FastHash.h"

#include <cstdio>

#include "com/kelvane/sip/base/SipBase.h"

namespace com::kelvane::sip {

int FastHashBuffer::setText(char const* aText) {
    Clear();
    if (!aText) return 1;
    for (; *aText; ++aText)
        if (!addChar(*aText)) {
            endChar();
            return 0;
        }
    endChar();
    return 1;
}

int FastHashBuffer::setTextNoCase(char const* aText) {
    Clear();
    if (!aText) return 1;
    for (; *aText; ++aText)
        if (!addCharNoCase(*aText)) {
            endChar();
            return 0;
        }
    endChar();
    return 1;
}

int FastMap::ChainTable(FastMap* aTable, long aCount) {
    if (!aTable || aCount <= 0) return 0;
    aTable[0].mNext = 0;
    for (long i = 1; i < aCount; ++i) aTable[i].mNext = (uint16_t)(i + 1 < aCount ? i + 1 : 0);
    return 1;
}

long FastHashTable::ComputeHeadSize(long aCapacity) {
    if (aCapacity > 4096) return 255;
    if (aCapacity > 1024) return 127;
    if (aCapacity > 256) return 63;
    if (aCapacity <= 64) return 15;
    return 31;
}

FastHashTable* FastHashTable::Create(long aCapacity) {
    if (aCapacity < 2 || aCapacity > 0xFFFF) return nullptr;
    long mask = ComputeHeadSize(aCapacity);
    size_t size = sizeof(FastHashTable) + sizeof(uint16_t) * (size_t)(mask + 1);
    size = (size + alignof(FastMap) - 1) & ~(alignof(FastMap) - 1);
    size_t total = size + sizeof(FastMap) * (size_t)aCapacity;
    void* block = SipAlloc(total);
    if (!block) return nullptr;
    std::memset(block, 0, total);
    FastHashTable* t = ::new (block) FastHashTable();
    t->m_entries = reinterpret_cast<FastMap*>(static_cast<char*>(block) + size);
    t->Init(mask, aCapacity);
    return t;
}

FastHashTable* FastHashTable::Create(HeaderName const* aNames, long aCount, long aCapacity) {
    FastHashTable* t = Create(aCapacity);
    if (!t) return nullptr;
    for (long i = 0; i < aCount; ++i) {
        if (aNames[i].mLongName && *aNames[i].mLongName) t->Add(aNames[i].mLongName, (short)aNames[i].mType);
        if (aNames[i].mCompactName && *aNames[i].mCompactName)
            t->Add(aNames[i].mCompactName, (short)aNames[i].mType);
    }
    return t;
}

FastHashTable* FastHashTable::Create(char const* const* aNames, long aCount, long aCapacity) {
    FastHashTable* t = Create(aCapacity);
    if (!t) return nullptr;
    for (long i = 0; i < aCount; ++i) t->Add(aNames[i], (short)i);
    return t;
}

void FastHashTable::Destroy(FastHashTable* aTable) {
    if (!aTable) return;
    aTable->~FastHashTable();
    SipFree(aTable);
}

void FastHashTable::Init(long aMask, long aCapacity) {
    m_mask = aMask;
    m_capacity = aCapacity;
    m_count = 0;
    FastMap::ChainTable(m_entries, aCapacity);
    m_free = aCapacity > 1 ? 1 : 0;
}

int FastHashTable::Add(char const* aName, short aValue) {
    if (!aName || !*aName || m_count >= m_capacity - 1 || m_free == 0) return 0;
    uint16_t idx = m_free;
    FastMap& e = m_entries[idx];
    m_free = e.mNext;
    e.mHash.setHash(aName);
    e.mValue = (uint16_t)aValue;
    e.mNext = 0;
    uint32_t h = e.mHash.getHash();
    uint16_t* link = &heads()[h & (uint32_t)m_mask];
    while (*link && m_entries[*link].mHash.getHash() < h) link = &m_entries[*link].mNext;
    // Equal hashes: an equal name is a duplicate; a different one goes in front.
    for (uint16_t i = *link; i && m_entries[i].mHash.getHash() == h; i = m_entries[i].mNext) {
        if (m_entries[i].mHash.isEqual(&e.mHash)) {
            e.mNext = m_free;
            m_free = idx;
            return 0;
        }
    }
    e.mNext = *link;
    *link = idx;
    ++m_count;
    return 1;
}

int FastHashTable::Find(FastHash const* aName) const {
    if (!aName || !aName->getString()) return 0;
    uint32_t h = aName->getHash();
    uint16_t i = heads()[h & (uint32_t)m_mask];
    while (i && m_entries[i].mHash.getHash() < h) i = m_entries[i].mNext;
    // Walk every entry of equal hash so that colliding names are all found.
    for (; i && m_entries[i].mHash.getHash() == h; i = m_entries[i].mNext)
        if (m_entries[i].mHash.isEqual(aName)) return m_entries[i].mValue;
    return 0;
}

int FastHashTable::Find(char const* aName) {
    if (!aName) return 0;
    if (!m_scratch.setText(aName)) return 0;
    return Find(&m_scratch);
}

int FastHashTable::FindNoCase(char const* aName) {
    if (!aName) return 0;
    if (!m_scratch.setTextNoCase(aName)) return 0;
    return Find(&m_scratch);
}

int FastHashTable::Remove(char const* aName) {
    if (!aName) return 0;
    FastHash key(aName);
    uint32_t h = key.getHash();
    uint16_t* link = &heads()[h & (uint32_t)m_mask];
    while (*link && m_entries[*link].mHash.getHash() < h) link = &m_entries[*link].mNext;
    while (*link && m_entries[*link].mHash.getHash() == h) {
        uint16_t i = *link;
        if (m_entries[i].mHash.isEqual(&key)) {
            *link = m_entries[i].mNext;
            m_entries[i].mNext = m_free;
            m_free = i;
            --m_count;
            return m_entries[i].mValue;
        }
        link = &m_entries[i].mNext;
    }
    return 0;
}

int FastHashTable::Dump(char* aOut, long aSize, long aIndex) const {
    if (!aOut || aSize <= 0 || aIndex < 0 || aIndex >= m_count) return 0;
    // Entries in use are found by walking the buckets in order.
    long n = 0;
    for (long b = 0; b <= m_mask; ++b)
        for (uint16_t i = heads()[b]; i; i = m_entries[i].mNext) {
            if (n++ == aIndex) {
                std::snprintf(aOut, (size_t)aSize, "%ld,%d,%s", aIndex, m_entries[i].mValue,
                              m_entries[i].mHash.getString() ? m_entries[i].mHash.getString() : "");
                return 1;
            }
        }
    return 0;
}

} // namespace com::kelvane::sip
