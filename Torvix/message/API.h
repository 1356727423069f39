#pragma once
// The enumerations that messages carry and their XML names. Each enumeration is declared once,
// in APIEnums.def; the enumerators, the name tables and the converter pairs
// Get<Stem>NameFromType / Get<Stem>TypeFromName are all expanded from that declaration.

#include <cstdint>

#include "core/StringW.h"
#include "core/media/MediaTypes.h" // the H.264 profile and level enumerations

namespace Msg {

// The core's media model declares some of these enumerations itself; only the rest are
// declared here.
#define ORS_ENUM_BEGIN(en, stem) enum en : int32_t {
#define ORS_ENUM_VALUE(en, id, name) id,
#define ORS_ENUM_END(en, stem) };
#define ORS_CORE_ENUM_BEGIN(en, stem)
#define ORS_CORE_ENUM_VALUE(en, id, name)
#define ORS_CORE_ENUM_END(en, stem)
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END
#undef ORS_CORE_ENUM_BEGIN
#undef ORS_CORE_ENUM_VALUE
#undef ORS_CORE_ENUM_END

// One enumeration's name table, for code that walks all of them (generated readers, checks).
struct CEnumNameTable {
    const wchar_t* enumeration; // "etMEDIA_TYPE"
    const wchar_t* stem;        // "MediaType"
    const wchar_t* const* names; // names[k] is the name of value k
    int count;
};

// Every table, in declaration order; count receives their number.
const CEnumNameTable* GetEnumNameTables(int& count);

} // namespace Msg

// Name from value: a new string with the value's name, empty for a value without one.
// Value from name: exact, case-sensitive match; -1 when no name matches.
#define ORS_ENUM_BEGIN(en, stem)                                                                   \
    Utils::CStringW Get##stem##NameFromType(Msg::en value);                                        \
    Msg::en Get##stem##TypeFromName(const Utils::CStringW& name);
#define ORS_ENUM_VALUE(en, id, name)
#define ORS_ENUM_END(en, stem)
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END
