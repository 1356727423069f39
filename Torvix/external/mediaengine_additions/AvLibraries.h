#pragma once
// libavcodec and libavutil, loaded when the engine first calls one of their functions (it opens a
// G.722 encoder or an H.263 codec) rather than when the process starts: with what they bind in
// turn they are some seventy libraries, whose loading costs every start about 25 ms. They are the
// system's shared libraries, found by the names the linker would have recorded. The engine's calls
// go through the forwarders of AvForwarders.cpp.

namespace mediaengine {

enum class AvLibrary { kCodec, kUtil };

// The library's function of that name, the library loaded on the first call; a library or function
// that is missing ends the process with a message, as the dynamic loader would have at the start.
void* RequireAvFunction(AvLibrary library, const char* name);
// Whether the library has been loaded (by the engine or by anything else in the process).
bool IsAvLibraryLoaded(AvLibrary library);

} // namespace mediaengine
