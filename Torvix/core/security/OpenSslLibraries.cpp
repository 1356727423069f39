#include "core/security/OpenSslLibraries.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace SecurityUtils {
namespace {

#define ORS_OPENSSL_TEXT_(x) #x
#define ORS_OPENSSL_TEXT(x) ORS_OPENSSL_TEXT_(x)

// The names the linker records for the libraries of the installed headers: OpenSSL names its
// shared libraries after the version of their interface.
const char* const kLibraryNames[] = {
    "libssl.so." ORS_OPENSSL_TEXT(OPENSSL_SHLIB_VERSION),
    "libcrypto.so." ORS_OPENSSL_TEXT(OPENSSL_SHLIB_VERSION),
};

struct SLoaded {
    std::once_flag once;
    void* handle = nullptr;
};

SLoaded& Loaded(etOpenSslLibrary library)
{
    static SLoaded loaded[2];
    return loaded[library == eOpenSslLibSsl ? 0 : 1];
}

void* Handle(etOpenSslLibrary library)
{
    SLoaded& loaded = Loaded(library);
    // Never closed: the libraries keep state (their initialisation, their exit handler) for the
    // rest of the process.
    std::call_once(loaded.once, [&] { loaded.handle = dlopen(kLibraryNames[library == eOpenSslLibSsl ? 0 : 1], RTLD_NOW | RTLD_LOCAL); });
    return loaded.handle;
}

} // namespace

void* FindOpenSslFunction(etOpenSslLibrary library, const char* name)
{
    void* handle = Handle(library);
    return handle != nullptr && name != nullptr ? dlsym(handle, name) : nullptr;
}

void* RequireOpenSslFunction(etOpenSslLibrary library, const char* name)
{
    void* function = FindOpenSslFunction(library, name);
    if (function == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "cannot use %s of %s: %s\n", name, kLibraryNames[library == eOpenSslLibSsl ? 0 : 1],
                     reason != nullptr ? reason : "not found");
        std::abort();
    }
    return function;
}

bool IsOpenSslLibraryLoaded(etOpenSslLibrary library)
{
    void* handle = dlopen(kLibraryNames[library == eOpenSslLibSsl ? 0 : 1], RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace SecurityUtils
