/*
 * Prepares a directory handle in a fixed order: protocol options, TLS settings, encryption, then
 * the optional bind. Each stage relies on the one before, as the TLS context takes in the settings
 * made earlier and the bind must know whether the connection is encrypted. A failing stage fills
 * the caller's Failure and returns null, and the connection object, which owns the handle from the
 * start, releases it. Reading entries is separate and needs only a handle and a message.
 */
#include "Client/Contacts/LDAPConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "Client/Contacts/LDAPConstants.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

constexpr const char* kLDAPSScheme = "ldaps://";
constexpr const char* kLDAPScheme = "ldap://";
// Where Debian keeps the system's authorities, read beside a file the settings name.
constexpr const char* kSystemCertificateFolder = "/etc/ssl/certs";

// Case is ignored because URL schemes are case-insensitive; a text shorter than the prefix does
// not match.
bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

std::string Host(const std::string& server)
{
    if (StartsWithNoCase(server, kLDAPSScheme))
        return server.substr(strlen(kLDAPSScheme));
    if (StartsWithNoCase(server, kLDAPScheme))
        return server.substr(strlen(kLDAPScheme));
    return server;
}

} // namespace

bool LDAPConnection::usesLDAPS(const LDAPSettings& settings)
{
    return StartsWithNoCase(settings.server, kLDAPSScheme) || settings.port == "636";
}

std::string LDAPConnection::urlFor(const LDAPSettings& settings)
{
    return std::string(usesLDAPS(settings) ? kLDAPSScheme : kLDAPScheme) + Host(settings.server) + ":" + settings.port;
}

std::string LDAPConnection::errorText(int code)
{
    const char* text = ldap_err2string(code);
    return text ? text : "";
}

std::unique_ptr<LDAPConnection> LDAPConnection::open(const LDAPSettings& settings, bool bind, const char* method,
                                                     Failure& failure)
{
    const std::string url = urlFor(settings);
    const auto fail = [&](int code, const char* message) {
        failure.code = code;
        failure.message = message;
        return nullptr;
    };
    LDAP* ld = nullptr;
    // This only parses the URL and creates the handle. The network is first used by a later
    // operation, so an unreachable server is not noticed here.
    int rc = ldap_initialize(&ld, url.c_str());
    if (rc != LDAP_SUCCESS || !ld) {
        WJCoreLogger::logErrorInMethod(method, "Ldap Initialize failed.\n");
        return fail(rc != LDAP_SUCCESS ? rc : LDAP_PARAM_ERROR, "LDAP Server not found or unavailable.");
    }
    // From here each early return destroys this object, whose destructor unbinds the handle.
    std::unique_ptr<LDAPConnection> connection(new LDAPConnection(ld));

    const int version = version_3;
    if (ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) != LDAP_OPT_SUCCESS) {
        WJCoreLogger::logErrorInMethod(method, "Ldap Setoptions failed.\n");
        return fail(LDAP_PROTOCOL_ERROR, "LDAP version not accepted.");
    }
    // Referrals and time-outs are not essential: a refusal is at most logged and the opening goes
    // on, unlike the protocol version and TLS settings.
    if (ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) != LDAP_OPT_SUCCESS)
        WJCoreLogger::logWarnInMethod(method, "Error in turning off LDAP_OPT_REFERRALS on context.\n");
    timeval network{LDAP_NETWORK_CONNECT_TIMEOUT_SECONDS, 0};
    if (ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &network) != LDAP_OPT_SUCCESS)
        WJCoreLogger::logWarnInMethod(method, "Error setting LDAP_OPT_NETWORK_TIMEOUT on context.\n");
    // StartTLS and the bind wait for the server too; a server that stops answering must not hold
    // the search for ever.
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &network);

    // The handle's own TLS settings take effect only with a context made for it.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    // Each TLS step runs only if the one before succeeded, so one check at the end covers them all
    // and no context is built from partial settings.
    int tlsOk = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (tlsOk == LDAP_OPT_SUCCESS && !settings.caCertificateFile.empty()) {
        tlsOk = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, settings.caCertificateFile.c_str());
        if (tlsOk == LDAP_OPT_SUCCESS)
            tlsOk = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, kSystemCertificateFolder);
    }
    // Zero asks for a client context. It must be created after the certificate options, which it
    // takes in when it is made.
    const int server = 0;
    if (tlsOk == LDAP_OPT_SUCCESS)
        tlsOk = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &server);
    if (tlsOk != LDAP_OPT_SUCCESS) {
        WJCoreLogger::logErrorInMethod(method, "The TLS settings of the directory connection were refused.\n");
        return fail(LDAP_LOCAL_ERROR, "TLS could not be set up.");
    }

    if (usesLDAPS(settings)) {
        // Nothing has been sent yet: the handshake comes with the first operation, and if it
        // fails, that operation fails too.
        connection->m_bEncrypted = true;
    } else {
        // The sign tells the cases apart. Negative codes come from the library, such as
        // LDAP_SERVER_DOWN (-1), and end the opening; positive ones are the server's answer, such
        // as LDAP_PROTOCOL_ERROR (2) from a server without StartTLS, and the connection goes on in
        // clear.
        rc = ldap_start_tls_s(ld, nullptr, nullptr);
        if (rc == LDAP_SUCCESS) {
            connection->m_bEncrypted = true;
        } else if (rc < 0) {
            // Not reached, or the handshake failed (a certificate refused): never go on in clear.
            WJCoreLogger::logErrorInMethod(method, "StartTLS with %s failed: %s\n", url.c_str(), errorText(rc).c_str());
            return fail(rc, rc == LDAP_SERVER_DOWN ? "LDAP Server not found or unavailable."
                                                   : "TLS with the directory server failed.");
        } else {
            WJCoreLogger::logWarnInMethod(method, "The directory server %s does not offer StartTLS (%s); "
                                          "its connection is not encrypted.\n", url.c_str(), errorText(rc).c_str());
        }
    }

    if (!bind)
        return connection;
    // A simple bind carries the password as plain text, so this check must stay ahead of it.
    if (!connection->m_bEncrypted && !settings.password.empty() && !connection->PeerIsLoopback()) {
        WJCoreLogger::logErrorInMethod(method, "The directory connection is not encrypted; the password is not sent.\n");
        return fail(LDAP_CONFIDENTIALITY_REQUIRED, "User authentication failed.");
    }
    WJCoreLogger::logDebugInMethod(method, "Start LDAP bind\n");
    // The length travels with the pointer, so a zero byte inside the password does not cut it
    // short.
    berval credentials{static_cast<ber_len_t>(settings.password.size()), const_cast<char*>(settings.password.data())};
    rc = ldap_sasl_bind_s(ld, settings.user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    if (rc != LDAP_SUCCESS) {
        WJCoreLogger::logErrorInMethod(method, "Ldap Bind failed.\n");
        return fail(rc, "User authentication failed.");
    }
    WJCoreLogger::logDebugInMethod(method, "Finished LDAP bind\n");
    return connection;
}

// Asks the connected socket rather than the configured name, which could resolve to another
// machine. Whatever cannot be determined counts as not loopback, so the password is held back.
bool LDAPConnection::PeerIsLoopback() const
{
    int fd = -1;
    if (ldap_get_option(m_pLD, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS || fd < 0)
        return false;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0)
        return false;
    // The whole 127 block is loopback: 0x7F000001 shifted right by 24 bits leaves 127.
    if (peer.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<sockaddr_in*>(&peer)->sin_addr.s_addr) >> 24) == 127;
    if (peer.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&a))
            return true;
        // An IPv4 peer on an IPv6 socket appears as a mapped address, whose last four bytes, from
        // index 12, are the IPv4 address.
        return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
    }
    return peer.ss_family == AF_UNIX;
}

int LDAPConnection::unbind()
{
    if (!m_pLD)
        return LDAP_SUCCESS;
    const int rc = ldap_unbind_ext_s(m_pLD, nullptr, nullptr);
    // Cleared so that the destructor, or a second call, does not release the handle again;
    // handle() returns null from now on.
    m_pLD = nullptr;
    return rc;
}

LDAPConnection::~LDAPConnection() { unbind(); }

bool LDAPConnection::readEntry(LDAP* ld, LDAPMessage* entry, const char* method, const AttributeVisitor& visit)
{
    BerElement* ber = nullptr;
    berval dn{};
    // The name itself is not used, but this call creates the decoder and leaves it at the first
    // attribute, where the loop starts.
    int rc = ldap_get_dn_ber(ld, entry, &ber, &dn);
    if (rc != LDAP_SUCCESS) {
        WJCoreLogger::logErrorInMethod(method, "Error in processing LDAP message; error[%i]: %s.\n", rc,
                                       errorText(rc).c_str());
        if (ber)
            ber_free(ber, 0);
        return false;
    }
    berval name{};
    berval* values = nullptr;
    // The end of the entry is reported as success with a null name, so both conditions are needed.
    while (ldap_get_attribute_ber(ld, entry, ber, &name, &values) == LDAP_SUCCESS && name.bv_val) {
        const std::string attribute(name.bv_val, name.bv_len);
        if (!values || !values[0].bv_val || values[0].bv_len == 0)
            WJCoreLogger::logErrorInMethod(method, "Skipping attribute '%s' (NULL or empty bvals[0].bv_val).\n",
                                           attribute.c_str());
        else
            visit(attribute, std::string(values[0].bv_val, values[0].bv_len));
        // Only the array was allocated; the values it points to lie inside the message, so the
        // visitor is given copies.
        if (values)
            ber_memfree(values);
        values = nullptr;
    }
    // Zero frees the decoder but not its buffer, which belongs to the message.
    ber_free(ber, 0);
    return true;
}

} // namespace Client
