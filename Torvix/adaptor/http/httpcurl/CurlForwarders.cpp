// The libcurl functions that the HTTP transport calls, each defined here with the header's own
// declaration and forwarding to the library's function, looked up on its first call: libcurl and
// the twenty-odd libraries it binds (HTTP/2, IDN, SSH, Kerberos, LDAP, GnuTLS through RTMP) are
// mapped only when the first HTTP exchange starts, never in a start that fetches nothing. Compiled
// with hidden visibility: they serve the program's own calls, never those of another library.
// Without the library every call fails as libcurl's own calls do when it cannot start.

// The header's type-checking macros would wrap the very functions defined here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "core/LateLibrary.h"

namespace {

// The name the linker records for libcurl: its interface version has been 4 since 7.16.
constinit Utils::CLateLibrary gLibcurl("libcurl.so.4");

template <class Function>
Function Found(const char* name, std::atomic<void*>& slot)
{
    void* found = slot.load(std::memory_order_acquire);
    if (found == nullptr) {
        std::string error;
        found = gLibcurl.Find(name, &error);
        if (found != nullptr) {
            slot.store(found, std::memory_order_release);
        } else {
            // Said once: every call fails the same way after.
            static std::once_flag told;
            std::call_once(told, [&] { std::fprintf(stderr, "%s\n", error.c_str()); });
        }
    }
    return reinterpret_cast<Function>(found);
}

} // namespace

// One forwarder: `failed` is what the call gives when the library or the function is missing.
#define ORS_CURL_FORWARD(result, name, parameters, arguments, failed)                                  \
    result name parameters                                                                             \
    {                                                                                                  \
        static std::atomic<void*> slot{nullptr};                                                       \
        auto* function = Found<decltype(&::name)>(#name, slot);                                        \
        if (function == nullptr)                                                                       \
            failed;                                                                                    \
        return function arguments;                                                                     \
    }

// The variadic entry points keep libcurl's own signatures, whose last named parameter is an enum;
// clang calls va_start after one undefined, though every ABI we build for passes it as an int.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

ORS_CURL_FORWARD(CURLcode, curl_global_init, (long flags), (flags), return CURLE_FAILED_INIT)
ORS_CURL_FORWARD(void, curl_global_cleanup, (void), (), return)
ORS_CURL_FORWARD(CURL*, curl_easy_init, (void), (), return nullptr)
ORS_CURL_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), return CURLE_FAILED_INIT)
ORS_CURL_FORWARD(void, curl_easy_reset, (CURL * curl), (curl), return)
ORS_CURL_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl), return)
ORS_CURL_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), return "libcurl is not available")
ORS_CURL_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* text), (list, text),
                 return nullptr)
ORS_CURL_FORWARD(void, curl_slist_free_all, (struct curl_slist * list), (list), return)

// The option's number says the type of its one argument, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    static std::atomic<void*> slot{nullptr};
    auto* function = Found<decltype(&::curl_easy_setopt)>("curl_easy_setopt", slot);
    if (function == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = function(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = function(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = function(curl, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = function(curl, option, va_arg(arguments, curl_off_t));
    else
        code = function(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return code;
}

// Every kind of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    static std::atomic<void*> slot{nullptr};
    auto* function = Found<decltype(&::curl_easy_getinfo)>("curl_easy_getinfo", slot);
    if (function == nullptr)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    void* out = va_arg(arguments, void*);
    va_end(arguments);
    return function(curl, info, out);
}

} // extern "C"
