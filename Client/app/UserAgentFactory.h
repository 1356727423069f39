#pragma once
// Where the program gets its user agent: the one place that joins the interface to the core.

#include <functional>
#include <memory>
#include <string>

#include "Client/platform/ServiceLocator.h"

namespace Client {

struct ProgramPaths {
    std::string program;  // /proc/self/exe
    std::string dataDir;  // <prefix>/share/orsavel, or the build folder's
    std::string logDir;   // the core's log folder
};

// The service over the endpoint (the core started in order, with the data folder as its
// installation path); a null factory while the program has none, and then the application shows
// the licence agreement and waits for a core that does not come.
std::function<std::unique_ptr<UserAgent>(ServiceFinder&)> makeUserAgentFactory(const ProgramPaths& paths);

} // namespace Client
