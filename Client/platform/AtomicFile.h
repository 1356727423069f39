#pragma once
// The platform layer's way to replace a file whole: the core's atomic writer, reached from here
// only, so that the rest of the client sees no header of the core.

#include <string>

namespace Client {

// Replaces the file at path by bytes, with the given mode, whole or not at all; flushed to the disk
// with its folder before it returns true. On false the old file stays and errno names the step.
bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, unsigned int mode = 0600);

} // namespace Client
