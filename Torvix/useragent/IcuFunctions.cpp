/*
 * Resolves the ICU functions once, at the first call, and hands out one shared table of pointers
 * or null. Loading and lookup go through a single library object, which the loaded check reads as
 * well.
 */
#include "useragent/IcuFunctions.h"

#include <string>

#include "core/LateLibrary.h"
#include "useragent/WJCoreLogger.h"

namespace {

Utils::CLateLibrary& Library()
{
    // The version macro comes from the headers compiled against, so the library name asked for
    // matches the declarations the pointers are typed with.
    static Utils::CLateLibrary library("libicuuc.so." U_ICU_VERSION_SHORT);
    return library;
}

} // namespace

const SIcuFunctions* IcuFunctions()
{
    // Initialising a local static runs once even when threads race, and a null result is kept too:
    // a failed load is not tried again.
    static const SIcuFunctions* const functions = [] {
        static SIcuFunctions found;
        Utils::CLateLibrary& icu = Library();
        std::string error;
        // The chain stops at the first function not found, so error describes that one, and a
        // partly filled table is never handed out.
        const bool all = icu.FindInto(found.strFromUTF8WithSub, ORS_LATE_NAME(u_strFromUTF8WithSub), &error) &&
                         icu.FindInto(found.strToUTF8, ORS_LATE_NAME(u_strToUTF8), &error) &&
                         icu.FindInto(found.getNFKCInstance, ORS_LATE_NAME(unorm2_getNFKCInstance), &error) &&
                         icu.FindInto(found.normalize, ORS_LATE_NAME(unorm2_normalize), &error) &&
                         icu.FindInto(found.errorName, ORS_LATE_NAME(u_errorName), &error) &&
                         icu.FindInto(found.isBlank, ORS_LATE_NAME(u_isblank), &error) &&
                         icu.FindInto(found.prevCharSafeBody, ORS_LATE_NAME(utf8_prevCharSafeBody), &error);
        if (!all)
            WJCoreLogger::logErrorInMethod("IcuFunctions", "%s\n", error.c_str());
        return all ? &found : nullptr;
    }();
    return functions;
}

bool IsIcuLoaded() { return Library().IsLoaded(); }
