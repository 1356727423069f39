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
    constexpr NameTable(char const* const (&aNames)[N]) : names(), hashes(), lengths() {
        for (std::size_t i = 0; i < N; ++i) {
            names[i] = aNames[i];
            hashes[i] = FastHash::hashOf(aNames[i]);
            std::size_t l = 0;
            while (aNames[i][l]) ++l;
            lengths[i] = (uint8_t)l;
        }
    }
    // Index of the first entry in [aFrom, aTo) equal to the folded name, -1 when none.
    int find(FoldedName const& aName, int aFrom = 0, int aTo = (int)N) const {
        if (!aName.ok) return -1;
        for (int i = aFrom; i < aTo; ++i)
            if (hashes[i] == aName.hash && lengths[i] == aName.length &&
                std::memcmp(names[i], aName.text, (std::size_t)aName.length) == 0)
                return i;
        return -1;
    }
    int find(SubStr const& aName, int aFrom = 0, int aTo = (int)N) const { return find(fold(aName), aFrom, aTo); }
};

} // namespace com::kelvane::sip::sdp_detail
