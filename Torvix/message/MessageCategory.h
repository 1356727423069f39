#pragma once
// The bus categories: a broadcast reaches the queues registered for its message's category, and
// receivers branch on the category before the type id, which repeats across categories.

#include <cstdint>

#include "core/StringW.h"

namespace Msg {

enum etMessageCategory : int32_t {
#define ORS_CATEGORY(value, name) name = value,
#include "message/MessageCategories.def"
#undef ORS_CATEGORY
};

// Number of categories, counted from the declaration; valid values are 0 to kMessageCategoryCount - 1.
constexpr int kMessageCategoryCount = 0
#define ORS_CATEGORY(value, name) +1
#include "message/MessageCategories.def"
#undef ORS_CATEGORY
    ;

class CMessageCategory {
public:
    // The category's name ("ctREG" ...); "ctNONE" for any value outside 0 to 34.
    static Utils::CStringW GetMessageCategoryNameFromEnum(etMessageCategory category);
};

} // namespace Msg
