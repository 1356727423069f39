// Name lookups of the SDP model: a name read from the wire is folded to lower case and
// hashed once, then compared with the hashes of a table made when compiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "com/kelvane/sip/base/FastHash.h"
#include "com/kelvane/sip/base/SubStr.h"

namespace com::kelvane::sip::sdp_detail {

struct FoldedName {
    enum { MAX = 63 };
    char text[MAX + 1];
    int length = 0;
    uint32_t hash = 0;
    bool ok = false;  // false when the name was empty or too long for any table
};

inline FoldedName fold(SubStr const& aName) {
    FoldedName f;
    int n = aName.length();
    if (n <= 0 || n > FoldedName::MAX) return f;
    char const* s = aName.getStart();
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        f.text[i] = c;
        h = FastHash::step(h, c);
    }
    f.text[n] = 0;
    f.length = n;
    f.hash = h;
    f.ok = true;
    return f;
}

template <std::size_t N>
struct NameTable {
    char const* names[N];
    uint32_t hashes[N];
    uint8_t lengths[N];
    // The entry whose hash falls in a bucket (-1: none, -2: several, scanned in order).
    enum { BUCKETS = 256 };
    int16_t buckets[BUCKETS];
    constexpr NameTable(char const* const (&aNames)[N]) : names(), hashes(), lengths(), buckets() {
        for (int b = 0; b < BUCKETS; ++b) buckets[b] = -1;
        for (std::size_t i = 0; i < N; ++i) {
            names[i] = aNames[i];
            hashes[i] = FastHash::hashOf(aNames[i]);
            std::size_t l = 0;
            while (aNames[i][l]) ++l;
            lengths[i] = (uint8_t)l;
            int16_t& b = buckets[bucketOf(hashes[i])];
            b = b == -1 ? (int16_t)i : (int16_t)-2;
        }
    }
    static constexpr int bucketOf(uint32_t aHash) { return (int)((aHash ^ (aHash >> 8) ^ (aHash >> 16)) & (BUCKETS - 1)); }
    // Index of the first entry in [aFrom, aTo) equal to the folded name, -1 when none.
    int find(FoldedName const& aName, int aFrom = 0, int aTo = (int)N) const {
        if (!aName.ok) return -1;
        int b = buckets[bucketOf(aName.hash)];
        if (b == -1) return -1;
        if (b >= 0) {
            if (b < aFrom || b >= aTo || hashes[b] != aName.hash || lengths[b] != aName.length ||
                !same(names[b], aName.text, aName.length))
                return -1;
            return b;
        }
        for (int i = aFrom; i < aTo; ++i)
            if (hashes[i] == aName.hash && lengths[i] == aName.length && same(names[i], aName.text, aName.length))
                return i;
        return -1;
    }
    // Names are short: a byte loop beats a library call.
    static bool same(char const* a, char const* b, int n) {
        for (int i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    int find(SubStr const& aName, int aFrom = 0, int aTo = (int)N) const { return find(fold(aName), aFrom, aTo); }
};

} // namespace com::kelvane::sip::sdp_detail
