/*
 * Stores the settings lookup in the single process-wide endpoint before building the service over
 * it, so a start requested through that service finds the lookup in place; a later call replaces
 * the lookup.
 */
#include "useragent/Endpoint/UserAgentFactory.h"

#include "useragent/TorvixService/TorvixService.h"

std::unique_ptr<UserAgent> UserAgentFactory::createUserAgent(IMainThread& mainThread,
                                                             CEndpoint::UserDefaultLookup userDefaults,
                                                             bool coreOffMainThread)
{
    CEndpoint* endpoint = CEndpoint::Instance();
    endpoint->SetUserDefaults(std::move(userDefaults));
    auto service = std::make_unique<TorvixService>(*endpoint, mainThread);
    service->setStartsCoreOffMainThread(coreOffMainThread);
    return service;
}
