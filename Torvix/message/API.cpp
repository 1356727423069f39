#include "message/API.h"

namespace {

#define ORS_ENUM_BEGIN(en, stem) const wchar_t* const k##stem##Names[] = {
#define ORS_ENUM_VALUE(en, id, name) name,
#define ORS_ENUM_END(en, stem) };
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END

// The enumerators must stand at the positions of their names, or the two directions disagree.
#define ORS_ENUM_BEGIN(en, stem) constexpr bool stem##InOrder() { int expected = 0; (void)expected;
#define ORS_ENUM_VALUE(en, id, name) if (Msg::id != expected++) return false;
#define ORS_ENUM_END(en, stem) return true; } static_assert(stem##InOrder());
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END

template <int N>
Utils::CStringW NameOf(const wchar_t* const (&names)[N], int32_t value)
{
    if (value < 0 || value >= N)
        return Utils::CStringW();
    return Utils::CStringW(names[value]);
}

template <int N>
int32_t ValueOf(const wchar_t* const (&names)[N], const Utils::CStringW& text)
{
    for (int k = 0; k < N; ++k) {
        if (text == names[k])
            return k;
    }
    return -1;
}

#define ORS_COUNT(stem) static_cast<int>(sizeof(k##stem##Names) / sizeof(k##stem##Names[0]))

const Msg::CEnumNameTable kTables[] = {
#define ORS_ENUM_BEGIN(en, stem) {L## #en, L## #stem, k##stem##Names, ORS_COUNT(stem)},
#define ORS_ENUM_VALUE(en, id, name)
#define ORS_ENUM_END(en, stem)
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END
};

} // namespace

const Msg::CEnumNameTable* Msg::GetEnumNameTables(int& count)
{
    count = static_cast<int>(sizeof(kTables) / sizeof(kTables[0]));
    return kTables;
}

#define ORS_ENUM_BEGIN(en, stem)                                                                   \
    Utils::CStringW Get##stem##NameFromType(Msg::en value)                                         \
    {                                                                                              \
        return NameOf(k##stem##Names, value);                                                      \
    }                                                                                              \
    Msg::en Get##stem##TypeFromName(const Utils::CStringW& name)                                   \
    {                                                                                              \
        return static_cast<Msg::en>(ValueOf(k##stem##Names, name));                                \
    }
#define ORS_ENUM_VALUE(en, id, name)
#define ORS_ENUM_END(en, stem)
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END
