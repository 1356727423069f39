#pragma once
// A search element as the condition of an SQL query over the persons table (alias "p"): every
// word the user typed travels as a bound parameter, never as SQL, and texts meant for LIKE have
// "%" and "_" escaped, so "50%" matches literally. Case-insensitive comparisons run on the
// folded copies of the texts. The AND and OR of many elements nest as a balanced tree, so that
// SQLite's limit on the depth of an expression is not reached by a long search.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABSearchElement.h"

namespace Client {

class ABSearchQuery {
public:
    // Beyond this many comparisons a search is refused rather than handed to SQLite.
    static constexpr size_t kMaxComparisons = 10000;
    // A comparison text beyond this many bytes matches nothing (LIKE patterns are bounded).
    static constexpr size_t kMaxTextBytes = 1024;

    struct Parameter {
        bool isText = true;
        std::string text;
        int64_t number = 0;
    };

    // Nothing when the element holds more than kMaxComparisons comparisons.
    static std::optional<ABSearchQuery> build(const ABSearchElement& element);

    // The condition, with parameters written ?1, ?2, ... in the order of `parameters`.
    std::string condition;
    std::vector<Parameter> parameters;

private:
    struct Builder;
};

} // namespace Client
