#include "AvLibraries.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavutil/version.h>
}

namespace mediaengine {
namespace {

#define ORS_AV_TEXT_(x) #x
#define ORS_AV_TEXT(x) ORS_AV_TEXT_(x)

// The names the linker records for the libraries of the installed headers: they are named after
// their major version.
// The other libraries' headers carry no interface version: these are the versions of the
// releases whose interface the engine's calls are built against.
const char* const kLibraryNames[] = {
    "libavcodec.so." ORS_AV_TEXT(LIBAVCODEC_VERSION_MAJOR),
    "libavutil.so." ORS_AV_TEXT(LIBAVUTIL_VERSION_MAJOR),
    "libsrtp2.so.1",
    "libspandsp.so.2",
    "libpulse.so.0",
    "libopenh264.so.7",
    "libbcg729.so.0",
    "libv4l2.so.0",
    "libwebrtc_audio_processing.so.1",
};
constexpr int kLibraries = sizeof(kLibraryNames) / sizeof(kLibraryNames[0]);

int Index(AvLibrary library) { return static_cast<int>(library); }

void* Handle(AvLibrary library)
{
    static std::once_flag once[kLibraries];
    static void* handles[kLibraries] = {};
    const int index = Index(library);
    // Never closed: the libraries keep their codec tables and allocations for the rest of the process.
    std::call_once(once[index], [index] { handles[index] = dlopen(kLibraryNames[index], RTLD_NOW | RTLD_LOCAL); });
    return handles[index];
}

} // namespace

void* RequireAvFunction(AvLibrary library, const char* name)
{
    void* handle = Handle(library);
    void* function = handle != nullptr ? dlsym(handle, name) : nullptr;
    if (function == nullptr) {
        const char* reason = dlerror();
        std::fprintf(stderr, "cannot use %s of %s: %s\n", name, kLibraryNames[Index(library)],
                     reason != nullptr ? reason : "not found");
        std::abort();
    }
    return function;
}

bool IsAvLibraryLoaded(AvLibrary library)
{
    void* handle = dlopen(kLibraryNames[Index(library)], RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    dlclose(handle);
    return true;
}

} // namespace mediaengine
