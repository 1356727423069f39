#pragma once
// Where the program gets its user agent: the one place that joins the interface to the core.

#include <functional>
#include <memory>
#include <string>

#include "Client/platform/ServiceLocator.h"
#include "useragent/MainThread.h"

namespace Client {

struct ProgramPaths {
    std::string program;  // /proc/self/exe
    std::string dataDir;  // <prefix>/share/orsavel, or the build folder's
    std::string logDir;   // the core's log folder
};

// The service over the process's endpoint (the core started in order, with the data folder as its
// installation path); its replies run on the main thread given, which outlives the service.
std::function<std::unique_ptr<UserAgent>(ServiceFinder&)> makeUserAgentFactory(const ProgramPaths& paths,
                                                                                 IMainThread& mainThread);

} // namespace Client
