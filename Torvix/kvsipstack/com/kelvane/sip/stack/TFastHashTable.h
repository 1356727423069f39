// A fixed-capacity hash table from text keys to small values, held in one block from the
// stack allocator. Entries are linked by index (0 means none), chains are kept sorted by
// hash, and the table never allocates after its creation. Entries are taken in index order,
// a released one first: an entry is touched only once it is used, so a large table costs
// its memory only as it fills.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/SipBase.h"

namespace com::kelvane::sip {

// Hash of a key text; a null text hashes to 0.
inline uint32_t keyHash(string8 aKey) {
    uint32_t h = 0;
    for (unsigned char const* p = (unsigned char const*)aKey.toString(); p && *p; ++p)
        h = ((h << 5) + *p) ^ (h >> 17);
    return h;
}
// Both present and equal byte for byte; a null key equals nothing.
inline bool keyEquals(string8 aA, string8 aB) {
    return !aA.isNull() && !aB.isNull() && std::strcmp(aA.toString(), aB.toString()) == 0;
}

template <class K, class V>
class TFastHashMap {
public:
    void setKey(K aKey) {
        m_key = aKey;
        m_hash = keyHash(aKey);
    }
    K getKey() const { return m_key; }
    uint32_t getHash() const { return m_hash; }
    V* getValue() { return &m_value; }
    long getNext() const { return m_next; }
    void setNext(long aNext) { m_next = aNext; }
    void clear() { std::memset((void*)this, 0, sizeof(*this)); }
private:
    long m_next;
    uint32_t m_hash;
    K m_key;
    V m_value;
};

template <class K, class V>
class TFastHashTable {
public:
    using Entry = TFastHashMap<K, V>;

    static long computeHeadSize(long aCapacity) {
        if (aCapacity > 4096) return 256;
        if (aCapacity > 1024) return 128;
        if (aCapacity > 256) return 64;
        if (aCapacity > 64) return 32;
        return 16;
    }

    // Null when the block cannot be allocated or the capacity is not positive.
    static TFastHashTable* create(long aCapacity) {
        if (aCapacity <= 0) return nullptr;
        long buckets = computeHeadSize(aCapacity);
        unsigned long size = headBytes(buckets) + (unsigned long)(aCapacity + 1) * sizeof(Entry);
        void* block = SipAlloc(size);
        if (!block) return nullptr;
        // Only the heads start cleared; each entry is cleared as it is taken.
        std::memset(block, 0, headBytes(buckets));
        TFastHashTable* t = ::new (block) TFastHashTable();
        t->init(aCapacity, buckets);
        t->m_size = (long)size;
        return t;
    }
    static void operator delete(void* aBlock) { SipFree(aBlock); }

    void init(long aCapacity, long aBuckets) {
        m_mask = aBuckets - 1;
        m_capacity = aCapacity;
        m_count = 0;
        m_entries = (Entry*)((char*)this + headBytes(aBuckets));
        m_free = 0;
        m_unused = 1;
    }

    // Inserts or replaces; false when no entry is free.
    bool add(K aKey, V const& aValue) {
        uint32_t hash = keyHash(aKey);
        long* head = heads() + (hash & (uint32_t)m_mask);
        long prev = 0;
        long cur = *head;
        while (cur && m_entries[cur].getHash() < hash) {
            prev = cur;
            cur = m_entries[cur].getNext();
        }
        while (cur && m_entries[cur].getHash() == hash) {
            if (keyEquals(m_entries[cur].getKey(), aKey)) {
                m_entries[cur].setKey(aKey);
                std::memcpy((void*)m_entries[cur].getValue(), (void const*)&aValue, sizeof(V));
                return true;
            }
            prev = cur;
            cur = m_entries[cur].getNext();
        }
        long idx = m_free;
        if (idx) {
            m_free = m_entries[idx].getNext();
        } else if (m_unused <= m_capacity) {
            idx = m_unused++;
        } else {
            logMessage(LOG_ERROR, "TFastHashTable", "Out of table entries");
            return false;
        }
        ++m_count;
        Entry& e = m_entries[idx];
        e.clear();
        e.setKey(aKey);
        std::memcpy((void*)e.getValue(), (void const*)&aValue, sizeof(V));
        e.setNext(cur);
        if (prev)
            m_entries[prev].setNext(idx);
        else
            *head = idx;
        return true;
    }

    long contains(K aKey) const {
        uint32_t hash = keyHash(aKey);
        long cur = heads()[hash & (uint32_t)m_mask];
        while (cur && m_entries[cur].getHash() < hash) cur = m_entries[cur].getNext();
        while (cur && m_entries[cur].getHash() == hash) {
            if (keyEquals(m_entries[cur].getKey(), aKey)) return cur;
            cur = m_entries[cur].getNext();
        }
        return 0;
    }

    V* find(K aKey) {
        long idx = contains(aKey);
        return idx >= 1 ? m_entries[idx].getValue() : nullptr;
    }
    V* getValue(long aIndex) { return (aIndex >= 1 && aIndex < m_unused) ? m_entries[aIndex].getValue() : nullptr; }

    bool remove(K aKey) {
        uint32_t hash = keyHash(aKey);
        long* head = heads() + (hash & (uint32_t)m_mask);
        long prev = 0;
        long cur = *head;
        while (cur && m_entries[cur].getHash() < hash) {
            prev = cur;
            cur = m_entries[cur].getNext();
        }
        while (cur && m_entries[cur].getHash() == hash) {
            if (keyEquals(m_entries[cur].getKey(), aKey)) {
                long next = m_entries[cur].getNext();
                if (prev)
                    m_entries[prev].setNext(next);
                else
                    *head = next;
                m_entries[cur].clear();
                m_entries[cur].setNext(m_free);
                m_free = cur;
                --m_count;
                return true;
            }
            prev = cur;
            cur = m_entries[cur].getNext();
        }
        return false;
    }

    // A new key pointer for an entry; the text must equal the old one.
    void moveKey(long aIndex, K aKey) {
        if (aIndex >= 1 && aIndex < m_unused) m_entries[aIndex].setKey(aKey);
    }
    // A null key for an entry never taken, as for a released one.
    K getKey(long aIndex) const { return (aIndex >= 1 && aIndex < m_unused) ? m_entries[aIndex].getKey() : K(); }
    long getEntryCount() const { return m_count; }
    long getCapacity() const { return m_capacity; }
    long getBucketMask() const { return m_mask; }

private:
    TFastHashTable() = default;
    static unsigned long headBytes(long aBuckets) {
        unsigned long b = sizeof(TFastHashTable) + (unsigned long)aBuckets * sizeof(long);
        return (b + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    }
    long* heads() const { return (long*)((char*)this + sizeof(TFastHashTable)); }

    long m_size = 0;
    long m_mask = 0;
    long m_capacity = 0;
    long m_count = 0;
    Entry* m_entries = nullptr;
    // The first released entry (0: none), and the first entry never taken.
    long m_free = 0;
    long m_unused = 1;
};

} // namespace com::kelvane::sip
