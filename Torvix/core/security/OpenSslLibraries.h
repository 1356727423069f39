#pragma once
// OpenSSL's libraries, loaded when the core first calls one of their functions rather than when
// the process starts: a process that never uses TLS, a certificate or a sealed secret never maps
// them (loading them costs a start about 2 ms). They are the system's shared libraries, found by
// the names the linker would have recorded, so the system's updates reach them as before. The
// core's calls go through forwarders made from OpenSslFunctions.txt.

namespace SecurityUtils {

enum etOpenSslLibrary { eOpenSslLibSsl = 0, eOpenSslLibCrypto = 1 };

// The library's function of that name, the library loaded on the first call; null when the library
// cannot be loaded or lacks the function.
void* FindOpenSslFunction(etOpenSslLibrary library, const char* name);
// As FindOpenSslFunction, but a library or function that is missing ends the process with a
// message, as the dynamic loader would have ended it at the start.
void* RequireOpenSslFunction(etOpenSslLibrary library, const char* name);
// Whether the library has been loaded (by the core or by anything else in the process).
bool IsOpenSslLibraryLoaded(etOpenSslLibrary library);

// The functions that the forwarders stand for, and the library of each; count entries.
struct SOpenSslFunction {
    etOpenSslLibrary library;
    const char* name;
};
const SOpenSslFunction* OpenSslFunctions(int& count);

} // namespace SecurityUtils
