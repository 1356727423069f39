#include "Client/platform/AtomicFile.h"

#include "core/File.h"

namespace Client {

bool ReplaceFileAtomically(const std::string& path, const std::string& bytes, unsigned int mode)
{
    return Utils::WriteFileAtomically(path, bytes.data(), bytes.size(), mode);
}

} // namespace Client
