#include "Client/app/UserAgentFactory.h"

namespace Client {

// SEAM: the service over the endpoint joins here (the endpoint's installation path is
// paths.dataDir, its log folder paths.logDir).
std::function<std::unique_ptr<UserAgent>(ServiceFinder&)> makeUserAgentFactory(const ProgramPaths&)
{
    return {};
}

} // namespace Client
