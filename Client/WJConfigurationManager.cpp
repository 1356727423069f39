#include "Client/WJConfigurationManager.h"

#include "config/ConfigSecrets.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

Config::CSecretBox Box()
{
    return Config::CSecretBox(
        CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetKeyFile()));
}

const Utils::CStringW& Label()
{
    static const Utils::CStringW label = Utils::UTF8ToUnicode(WJConfigurationManager::kPasswordLabel);
    return label;
}

// Seals or opens the text; empty for an empty text and whenever the box refuses.
std::string Transform(const std::string& text, bool seal)
{
    if (text.empty())
        return {};
    const std::optional<Utils::CStringW> in = CString::CStringWithNSString(text);
    Utils::CStringW out;
    Config::CSecretBox box = Box();
    if (!in || !(seal ? box.Seal(*in, Label(), out) : box.Open(*in, Label(), out))) {
        if (seal)
            WJCoreLogger::logErrorInMethod("WJConfigurationManager::encryptString", "The text could not be sealed\n");
        else
            WJCoreLogger::logWarnInMethod("WJConfigurationManager::decryptString", "A stored text did not open\n");
        return {};
    }
    return CString::stringWithSCString(out);
}

} // namespace

std::string WJConfigurationManager::encryptString(const std::string& text) { return Transform(text, true); }

std::string WJConfigurationManager::decryptString(const std::string& text) { return Transform(text, false); }

std::optional<std::string> WJConfigurationManager::ldapConfiguration()
{
    WJCoreLogger::logTraceInMethod("WJConfigurationManager::ldapConfiguration",
                                   "No ConfigurationManager LDAP (default) settings; NSUserDefaults defaults apply.\n");
    return std::nullopt;
}

std::string WJConfigurationManager::logDirectory()
{
    return CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetLogDirectory());
}

} // namespace Client
