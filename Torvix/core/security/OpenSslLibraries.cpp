#include "core/security/OpenSslLibraries.h"

#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/LateLibrary.h"

namespace SecurityUtils {
namespace {

#define ORS_OPENSSL_TEXT_(x) #x
#define ORS_OPENSSL_TEXT(x) ORS_OPENSSL_TEXT_(x)

// The names the linker records for the libraries of the installed headers: OpenSSL names its
// shared libraries after the version of their interface.
Utils::CLateLibrary& Library(etOpenSslLibrary library)
{
    static Utils::CLateLibrary ssl("libssl.so." ORS_OPENSSL_TEXT(OPENSSL_SHLIB_VERSION));
    static Utils::CLateLibrary crypto("libcrypto.so." ORS_OPENSSL_TEXT(OPENSSL_SHLIB_VERSION));
    return library == eOpenSslLibSsl ? ssl : crypto;
}

} // namespace

void* FindOpenSslFunction(etOpenSslLibrary library, const char* name)
{
    return name != nullptr ? Library(library).Find(name) : nullptr;
}

void* RequireOpenSslFunction(etOpenSslLibrary library, const char* name)
{
    std::string error;
    void* function = name != nullptr ? Library(library).Find(name, &error) : nullptr;
    if (function == nullptr) {
        std::fprintf(stderr, "%s\n", error.empty() ? "cannot use an unnamed OpenSSL function" : error.c_str());
        std::abort();
    }
    return function;
}

bool IsOpenSslLibraryLoaded(etOpenSslLibrary library)
{
    return Library(library).IsLoaded();
}

} // namespace SecurityUtils
