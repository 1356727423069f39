#pragma once
// Static helpers for directories.

#include "core/StringW.h"

namespace Utils {

class CDir {
public:
    static constexpr unsigned int kDefaultMode = 0755;

    // Creates one directory (its parent must exist); the process's file-creation mask applies.
    // Failure, an existing entry included, is logged.
    static bool Create(const CStringW& name, unsigned int mode = kDefaultMode);
    // True for any entry of that name, directory or not.
    static bool Exists(const CStringW& name);
    // Removes an empty directory; failure is logged.
    static bool Remove(const CStringW& name);
};

} // namespace Utils
