#include "Client/ContactsUI/ContactScreenFactory.h"

#include <cstdlib>

namespace Client {

std::string userLocaleName()
{
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value)
            continue;
        std::string locale(value);
        locale = locale.substr(0, locale.find_first_of(".@"));
        // "C" and "POSIX" name no language.
        if (locale.empty() || locale == "C" || locale == "POSIX")
            break;
        return locale;
    }
    return "en_US";
}

} // namespace Client
