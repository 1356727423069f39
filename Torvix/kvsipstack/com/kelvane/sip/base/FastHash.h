// Name hashing: names are hashed while the scanner reads them and then matched
// against short arrays of hashed names or looked up in a hash table.
#pragma once

#include <cstdint>
#include <cstring>

namespace com::kelvane::sip {

class FastHash {
public:
    FastHash() = default;
    FastHash(char const* aText) { setHash(aText); }
    FastHash(void* aArea, long) : m_text((char const*)aArea) {}

    static constexpr uint32_t step(uint32_t h, char c) {
        return ((h << 5) + (uint32_t)(int32_t)(signed char)c) ^ (h >> 17);
    }
    // The hash setHash gives a text, for literals when compiling.
    static constexpr uint32_t hashOf(char const* aText) {
        uint32_t h = 0;
        for (; *aText; ++aText) h = step(h, *aText);
        return h;
    }
    void setHash(char const* aText) {
        m_hash = 0;
        m_text = aText;
        if (aText)
            for (char const* p = aText; *p; ++p) m_hash = step(m_hash, *p);
    }
    void setHash(char const* aText, long aLength) {
        m_hash = 0;
        m_text = aText;
        if (aText)
            for (long i = 0; i < aLength; ++i) m_hash = step(m_hash, aText[i]);
    }
    void setHash(char c) { m_hash = step(m_hash, c); }
    char setHashNoCase(char c) {
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        m_hash = step(m_hash, c);
        return c;
    }
    uint32_t getHash() const { return m_hash; }
    char const* getString() const { return m_text; }
    bool isNull() const { return m_text == nullptr || *m_text == 0; }
    void Clear() { m_hash = 0; }
    FastHash& operator=(char const* aText) { setHash(aText); return *this; }
    // Copies the hash value only.
    FastHash& operator=(FastHash const& aOther) {
        m_hash = aOther.m_hash;
        m_text = nullptr;
        return *this;
    }
    FastHash(FastHash const& aOther) = default;

    bool isEqual(FastHash const* aOther) const {
        return aOther && m_hash == aOther->m_hash && m_text && aOther->m_text && sameText(m_text, aOther->m_text);
    }
    // NUL-terminated texts with the same bytes; names are short, so a byte loop beats a call.
    static bool sameText(char const* aLeft, char const* aRight) {
        for (;; ++aLeft, ++aRight) {
            if (*aLeft != *aRight) return false;
            if (*aLeft == 0) return true;
        }
    }
    bool isEqual(char const* aText, long aLength) const {
        return m_text && aText && std::strncmp(m_text, aText, (size_t)aLength) == 0;
    }
    // Index of the first entry with the same hash and text, -1 when none. Inline: it
    // runs for most parameters read. The text is compared only on a hash hit, which is
    // nearly always a match, so the library compare that reads a whole name at once.
    long Match(FastHash const* aTable, long aCount) const {
        if (!m_text || !aTable) return -1;
        for (long i = 0; i < aCount; ++i)
            if (aTable[i].m_hash == m_hash && aTable[i].m_text && std::strcmp(aTable[i].m_text, m_text) == 0)
                return i;
        return -1;
    }

protected:
    uint32_t m_hash = 0;
    char const* m_text = nullptr;
};

// A FastHash over its own inline text of at most 53 characters.
class FastHashBuffer : public FastHash {
public:
    enum { MAX_CHARS = 53 };
    FastHashBuffer() { Clear(); }
    explicit FastHashBuffer(char const* aText) { setTextNoCase(aText); }
    FastHashBuffer(FastHashBuffer const& aOther) : FastHash() {
        std::memcpy(m_buffer, aOther.m_buffer, sizeof m_buffer);
        m_length = aOther.m_length;
        m_hash = aOther.m_hash;
        m_text = m_buffer;
    }
    FastHashBuffer& operator=(FastHashBuffer const& aOther) {
        std::memcpy(m_buffer, aOther.m_buffer, sizeof m_buffer);
        m_length = aOther.m_length;
        m_hash = aOther.m_hash;
        m_text = m_buffer;
        return *this;
    }

    void Clear() {
        m_hash = 0;
        m_text = m_buffer;
        m_buffer[0] = 0;
        m_length = 0;
    }
    int addChar(char c) {
        if (m_length >= MAX_CHARS) return 0;
        m_buffer[m_length++] = c;
        m_hash = step(m_hash, c);
        return 1;
    }
    int addCharNoCase(char c) {
        if (m_length >= MAX_CHARS) return 0;
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        m_buffer[m_length++] = c;
        m_hash = step(m_hash, c);
        return 1;
    }
    void endChar() { m_buffer[m_length] = 0; }
    // For a reader that fills the buffer itself (at most MAX_CHARS characters) and
    // then records the length and the hash it computed.
    char* rawBuffer() { return m_buffer; }
    void setScanned(int aLength, uint32_t aHash) {
        m_length = aLength;
        m_hash = aHash;
        m_text = m_buffer;
        m_buffer[aLength] = 0;
    }
    char const* getText() const { return m_buffer; }
    int getLength() const { return m_length; }
    int setText(char const* aText);
    int setTextNoCase(char const* aText);

private:
    int m_length = 0;
    char m_buffer[MAX_CHARS + 1];
};

struct HeaderName {
    char const* mLongName;
    char const* mCompactName;
    int mType;
};

// One hash-table entry.
struct FastMap {
    FastHash mHash;
    uint16_t mValue;
    uint16_t mNext;
    static int ChainTable(FastMap* aTable, long aCount);
};

// Fixed-capacity chained hash table in one zero-filled block. Stores name pointers,
// not copies: the names must outlive it. Value 0 means "absent".
class FastHashTable {
public:
    static FastHashTable* Create(long aCapacity);
    static FastHashTable* Create(HeaderName const* aNames, long aCount, long aCapacity);
    static FastHashTable* Create(char const* const* aNames, long aCount, long aCapacity);
    static void Destroy(FastHashTable* aTable);
    static long ComputeHeadSize(long aCapacity);

    int Add(char const* aName, short aValue);
    int Find(FastHash const* aName) const;
    int Find(char const* aName);
    int FindNoCase(char const* aName);
    int Remove(char const* aName);
    int Dump(char* aOut, long aSize, long aIndex) const;
    long getCount() const { return m_count; }
    long getCapacity() const { return m_capacity; }

private:
    FastHashTable() = default;
    void Init(long aMask, long aCapacity);
    uint16_t* heads() { return reinterpret_cast<uint16_t*>(this + 1); }
    uint16_t const* heads() const { return reinterpret_cast<uint16_t const*>(this + 1); }

    long m_mask = 0;
    long m_capacity = 0;
    long m_count = 0;
    FastMap* m_entries = nullptr;
    uint16_t m_free = 0;
    FastHashBuffer m_scratch;
};

} // namespace com::kelvane::sip
