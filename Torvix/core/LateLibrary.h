#pragma once
// A system library loaded when the code first calls one of its functions rather than when the
// process starts: a process that never needs it never maps it, binds its symbols or runs its
// initialisers. It is found by the name the linker would have recorded, so the system's updates
// reach it as before, and it is never closed: libraries keep state for the rest of the process.

#include <mutex>
#include <string>
#include <type_traits>

// The name a library exports for a function that its header renames by a macro (ICU's u_isblank
// is u_isblank_72, PCRE2's pcre2_compile is pcre2_compile_8): the macro is expanded first.
#define ORS_LATE_NAME_(function) #function
#define ORS_LATE_NAME(function) ORS_LATE_NAME_(function)

namespace Utils {

class CLateLibrary {
public:
    constexpr explicit CLateLibrary(const char* name) : m_sName(name) {}
    CLateLibrary(const CLateLibrary&) = delete;
    CLateLibrary& operator=(const CLateLibrary&) = delete;

    // The function of that name, the library loaded on the first call from any thread; null when
    // the library cannot be loaded or lacks the function, and then error (when given) says which
    // and why.
    void* Find(const char* function, std::string* error = nullptr);
    // Find into a slot of the function's own type; false when it is missing.
    template <class Function>
    bool FindInto(Function& slot, const char* function, std::string* error = nullptr)
    {
        slot = reinterpret_cast<Function>(Find(function, error));
        return slot != nullptr;
    }
    // Whether the library is loaded, by this object or by anything else in the process.
    bool IsLoaded() const;
    const char* Name() const { return m_sName; }

private:
    // Nothing here has a destructor, so a library held in a static serves callers that run at
    // the process's exit, after the statics made later than it are destroyed.
    const char* m_sName;
    std::once_flag m_Once;
    void* m_pHandle = nullptr;
    // Written once, inside the load.
    char m_LoadError[256] = {};
};
static_assert(std::is_trivially_destructible_v<CLateLibrary>);

} // namespace Utils
