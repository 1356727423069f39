#include "Client/app/program/UserAgentFactory.h"

#include <optional>

#include "Client/platform/UserDefaults.h"
#include "useragent/Endpoint/Endpoint.h"
#include "useragent/Endpoint/UserAgentFactory.h"

namespace Client {

std::function<std::unique_ptr<UserAgent>(ServiceFinder&)> makeUserAgentFactory(const ProgramPaths& paths,
                                                                                 IMainThread& mainThread)
{
    return [dataDir = paths.dataDir, &mainThread](ServiceFinder&) -> std::unique_ptr<UserAgent> {
        // The ring and the tones are data files like the texts and the pictures; the core's own
        // paths point at the user's folders.
        if (!dataDir.empty())
            CEndpoint::Instance()->SetSoundFolder(dataDir + "/sounds/");
        // The media threads read the ring tone from the defaults file afresh, sharing nothing with
        // the interface's copy.
        const std::string defaults = UserDefaults::defaultPath();
        return UserAgentFactory::createUserAgent(mainThread, [defaults](const std::string& key) -> std::optional<std::string> {
            const std::optional<DefaultsValue> value = UserDefaults(defaults).objectForKey(key);
            if (!value || value->get<std::string>() == nullptr)
                return std::nullopt;
            return *value->get<std::string>();
        }, true);
    };
}

} // namespace Client
