#include "useragent/Endpoint/UserAgentFactory.h"

#include "useragent/TorvixService/TorvixService.h"

std::unique_ptr<UserAgent> UserAgentFactory::createUserAgent(IMainThread& mainThread,
                                                             CEndpoint::UserDefaultLookup userDefaults)
{
    CEndpoint* endpoint = CEndpoint::Instance();
    endpoint->SetUserDefaults(std::move(userDefaults));
    return std::make_unique<TorvixService>(*endpoint, mainThread);
}
