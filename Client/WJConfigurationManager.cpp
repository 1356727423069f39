#include "Client/WJConfigurationManager.h"

#include "manager/config/ConfigSecrets.h"
#include "core/TextConversion.h"
#include "manager/config/ConfigurationManager.h"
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

} // namespace

std::string WJConfigurationManager::encryptString(const std::string& text)
{
    if (text.empty())
        return {};
    const std::optional<Utils::CStringW> plain = CString::CStringWithNSString(text);
    Utils::CStringW sealed;
    Config::CSecretBox box = Box();
    if (!plain || !box.Seal(*plain, Label(), sealed)) {
        WJCoreLogger::logErrorInMethod("WJConfigurationManager::encryptString", "The text could not be sealed\n");
        return {};
    }
    return CString::stringWithSCString(sealed);
}

std::string WJConfigurationManager::decryptString(const std::string& text)
{
    if (text.empty())
        return {};
    const std::optional<Utils::CStringW> sealed = CString::CStringWithNSString(text);
    Utils::CStringW plain;
    Config::CSecretBox box = Box();
    if (!sealed || !box.Open(*sealed, Label(), plain)) {
        WJCoreLogger::logWarnInMethod("WJConfigurationManager::decryptString", "A stored text did not open\n");
        return {};
    }
    return CString::stringWithSCString(plain);
}

std::optional<std::string> WJConfigurationManager::ldapConfiguration()
{
    WJCoreLogger::logTraceInMethod("WJConfigurationManager::ldapConfiguration",
                                   "No ConfigurationManager LDAP (default) settings; NSUserDefaults defaults apply.\n");
    return std::nullopt;
}

} // namespace Client
