#pragma once
// Makes the process's user agent: the service over the process's endpoint, after handing the
// endpoint the application's lookup of the user's own settings (the ring tone), which the media
// layer reads when the endpoint builds it.

#include <memory>

#include "useragent/Endpoint/Endpoint.h"
#include "useragent/MainThread.h"
#include "useragent/UserAgent.h"

class UserAgentFactory {
public:
    // The main thread outlives the user agent.
    // coreOffMainThread: the core starts and stops on threads of its own, holding no window.
    static std::unique_ptr<UserAgent> createUserAgent(IMainThread& mainThread, CEndpoint::UserDefaultLookup userDefaults,
                                                      bool coreOffMainThread = false);
};
