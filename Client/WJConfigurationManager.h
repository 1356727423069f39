#pragma once
// The interface's few calls on the core's configuration: sealing and opening a stored text (the
// directory password the user defaults keep), the LDAP defaults the configuration may hold and the
// log folder.

#include <optional>
#include <string>

namespace Client {

class WJConfigurationManager {
public:
    // The label the sealed text is bound to.
    static constexpr const char* kPasswordLabel = "kLDAPPass";

    // Sealed (AES-GCM) under the configuration's key file; an empty text stays empty, and so does
    // one that cannot be sealed, so that nothing is ever stored in clear.
    static std::string encryptString(const std::string& text);
    // The text sealed by encryptString; empty for an empty text and for one that does not open
    // (another key, altered, or never sealed).
    static std::string decryptString(const std::string& text);
    // No configuration parameter carries LDAP defaults: always none (the user defaults apply).
    static std::optional<std::string> ldapConfiguration();
    // The core's log folder, which Send Logs packs.
    static std::string logDirectory();
};

} // namespace Client
