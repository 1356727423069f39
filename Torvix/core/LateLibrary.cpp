/*
 * Loads a shared library through dlopen the first time a function is looked up, keeps the handle
 * for later lookups and turns the loader's failure text into an error string.
 */
#include "core/LateLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace Utils {

void* CLateLibrary::Find(const char* function, std::string* error)
{
    // A failed load also completes the once-flag, so it is not retried and later calls report the
    // saved m_LoadError.
    std::call_once(m_Once, [this] {
        m_pHandle = dlopen(m_sName, RTLD_NOW | RTLD_LOCAL);
        if (m_pHandle == nullptr) {
            const char* reason = dlerror();
            std::snprintf(m_LoadError, sizeof m_LoadError, "%s", reason != nullptr ? reason : "cannot be loaded");
        }
    });
    if (m_pHandle == nullptr) {
        if (error != nullptr)
            *error = std::string("cannot load ") + m_sName + ": " + m_LoadError;
        return nullptr;
    }
    if (function == nullptr)
        return nullptr;
    // dlerror's text is per thread; clear what an earlier call left so a miss reports its own.
    dlerror();
    void* found = dlsym(m_pHandle, function);
    if (found == nullptr && error != nullptr) {
        const char* reason = dlerror();
        *error = std::string("cannot use ") + function + " of " + m_sName + ": " + (reason != nullptr ? reason : "not found");
    }
    return found;
}

bool CLateLibrary::IsLoaded() const
{
    // RTLD_NOLOAD loads nothing, but a returned handle holds a reference that dlclose must give
    // back.
    void* handle = dlopen(m_sName, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace Utils
