#pragma once
// The ICU functions that the user agent's texts need, from libicuuc loaded at the first call
// (core/LateLibrary.h): text that is ASCII throughout needs none of them, so a start that handles
// only such text never maps ICU and its data library.

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>
#include <unicode/utypes.h>

struct SIcuFunctions {
    // Named as the header names them; decltype reads their declarations without linking them.
    decltype(&::u_strFromUTF8WithSub) strFromUTF8WithSub;
    decltype(&::u_strToUTF8) strToUTF8;
    decltype(&::unorm2_getNFKCInstance) getNFKCInstance;
    decltype(&::unorm2_normalize) normalize;
    decltype(&::u_errorName) errorName;
    decltype(&::u_isblank) isBlank;
    // What U8_PREV calls for a byte that is not ASCII.
    decltype(&::utf8_prevCharSafeBody) prevCharSafeBody;
};

// The functions, the library loaded on the first call from any thread; null when it or one of
// them is missing, the reason logged once.
const SIcuFunctions* IcuFunctions();
// Whether libicuuc is loaded, by this or by anything else in the process.
bool IsIcuLoaded();
