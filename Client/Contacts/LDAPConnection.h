#pragma once
// One connection to the directory server, opened as every search of the application opens it:
// protocol version 3, no referrals, the network and operation time-outs, and TLS before anything
// is sent that matters. "ldaps://" or port 636 speaks TLS from the start; otherwise StartTLS runs
// before any bind. The server's certificate is verified against the system's authorities and the
// settings' file, with its host name; a refused certificate fails the opening, with no fallback.
// A server that answers StartTLS with a refusal is searched in clear without authentication (a
// warning is logged); a password is sent to it only when the connected peer is a loopback address.
// A user name with an empty password is never sent: servers take such a bind as anonymous and
// answer success. One thread at a time.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <ldap.h>

#include "Client/Contacts/LDAPCredentials.h"

namespace Client {

class LDAPConnection {
public:
    struct Failure {
        int code = 0;          // the library's code
        std::string message;   // what failed, for the error's informational text
    };

    // The URL opened for the settings: "ldaps://host:port" for an "ldaps://" server or port 636,
    // else "ldap://host:port".
    static std::string urlFor(const LDAPSettings& settings);
    static bool usesLDAPS(const LDAPSettings& settings);

    // Opens the connection and, when bind is set, binds with the user name and password. Null,
    // with the failure, when any step fails; the logs name method.
    static std::unique_ptr<LDAPConnection> open(const LDAPSettings& settings, bool bind, const char* method,
                                                Failure& failure);
    ~LDAPConnection();
    LDAPConnection(const LDAPConnection&) = delete;
    LDAPConnection& operator=(const LDAPConnection&) = delete;

    LDAP* handle() const { return m_pLD; }
    bool encrypted() const { return m_bEncrypted; }
    // ldap_unbind_ext_s's answer; the connection is gone afterwards.
    int unbind();

    // The library's text for a code.
    static std::string errorText(int code);

    // The first value of each attribute of one entry (the name and the value), in the entry's
    // order; attributes without a value are skipped and logged. False when the entry does not read.
    using AttributeVisitor = std::function<void(const std::string& name, const std::string& value)>;
    static bool readEntry(LDAP* ld, LDAPMessage* entry, const char* method, const AttributeVisitor& visit);

private:
    explicit LDAPConnection(LDAP* ld) : m_pLD(ld) {}
    bool PeerIsLoopback() const;

    LDAP* m_pLD;
    bool m_bEncrypted = false;
};

} // namespace Client
