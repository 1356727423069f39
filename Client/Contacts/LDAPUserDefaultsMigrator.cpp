#include "Client/Contacts/LDAPUserDefaultsMigrator.h"

#include "Client/WJConfigurationManager.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

LDAPUserDefaultsMigrator::LDAPUserDefaultsMigrator(UserDefaults& defaults, ConfigurationText source)
    : m_Defaults(defaults), m_Source(source ? std::move(source) : ConfigurationText(&WJConfigurationManager::ldapConfiguration))
{
}

bool LDAPUserDefaultsMigrator::needsMigration()
{
    const std::optional<DefaultsValue> v = m_Defaults.objectForKey(LDAPCredentials::kLDAPServer);
    return !v || !v->get<std::string>();
}

void LDAPUserDefaultsMigrator::migrate()
{
    const std::optional<std::string> text = m_Source();
    if (!text)
        return;
    const std::vector<std::string> pieces = LDAPSplit(*text, ';');
    if (pieces.size() < kPieces) {
        WJCoreLogger::logWarnInMethod("LDAPUserDefaultsMigrator::migrate",
                                      "LDAP default settings hold %zu of 7 fields; not migrated\n", pieces.size());
        return;
    }
    LDAPCredentials credentials(m_Defaults);
    credentials.setServer(pieces[0]);
    credentials.setUser(pieces[5]);
    credentials.setAuthType(LDAPLeadingInteger(pieces[4]));
    credentials.setSearchScope(LDAPLeadingInteger(pieces[3]));
    credentials.setPort(pieces[1]);
    credentials.setSearchBase(pieces[2]);
    credentials.setPassword(WJConfigurationManager::decryptString(pieces[6]));
    m_Defaults.synchronize();
    WJCoreLogger::logTraceInMethod("LDAPUserDefaultsMigrator::migrate", "LDAP settings are successfully migrated to UserDefaults");
}

} // namespace Client
