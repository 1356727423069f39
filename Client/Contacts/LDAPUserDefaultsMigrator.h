#pragma once
// The one start-up step that fills the directory settings from the LDAP default settings text of
// the core configuration ("server;port;base;scope;auth type;user;sealed password") while the user
// defaults hold no server yet. A text of fewer than seven pieces is not migrated (logged), as its
// pieces could not be told apart. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "Client/ClientUpgrade.h"
#include "Client/Contacts/LDAPCredentials.h"

namespace Client {

class LDAPUserDefaultsMigrator final : public Migrator {
public:
    using ConfigurationText = std::function<std::optional<std::string>()>;
    static constexpr size_t kPieces = 7;

    // Without a source, WJConfigurationManager::ldapConfiguration.
    explicit LDAPUserDefaultsMigrator(UserDefaults& defaults, ConfigurationText source = nullptr);

    bool needsMigration() override;
    void migrate() override;

private:
    UserDefaults& m_Defaults;
    ConfigurationText m_Source;
};

} // namespace Client
