#include "message/MessageCategory.h"

namespace Msg {

namespace {

const wchar_t* const kCategoryNames[] = {
#define ORS_CATEGORY(value, name) L## #name,
#include "message/MessageCategories.def"
#undef ORS_CATEGORY
};

static_assert(sizeof(kCategoryNames) / sizeof(kCategoryNames[0]) == kMessageCategoryCount,
              "every category has exactly one name");

// The declaration lists the values in order, so the position of a name is its value.
constexpr bool ValuesAreDense()
{
    int expected = 0;
#define ORS_CATEGORY(value, name) if (value != expected++) return false;
#include "message/MessageCategories.def"
#undef ORS_CATEGORY
    return true;
}
static_assert(ValuesAreDense(), "category values run from 0 without gaps");

} // namespace

Utils::CStringW CMessageCategory::GetMessageCategoryNameFromEnum(etMessageCategory category)
{
    // Compared unsigned so that negative values fall outside too.
    uint32_t index = static_cast<uint32_t>(category);
    if (index >= static_cast<uint32_t>(kMessageCategoryCount))
        return Utils::CStringW(L"ctNONE");
    return Utils::CStringW(kCategoryNames[index]);
}

} // namespace Msg
