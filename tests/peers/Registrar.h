// A Kamailio registrar for the login tests, started on 127.0.0.1 with ports of its own: digest
// users from an SQLite table (HA1 only), UDP and TCP on one port, TLS on another with a test CA
// made by openssl, and a stop and a restart on the same ports for failover. Two of them give a
// primary and a secondary controller. It may refuse every REGISTER with 503 and a Retry-After, and
// counts the REGISTERs it received. SUBSCRIBE "kelvane-zj-feature-status" goes to a call server
// the test names (a sipp scenario), else the registrar refuses it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "Kamailio.h"

namespace peertest {

class Registrar {
public:
    static constexpr const char* kBinary = "/usr/sbin/kamailio";
    static constexpr const char* kSqlite = "/usr/bin/sqlite3";
    static constexpr const char* kOpenSsl = "/usr/bin/openssl";
    static constexpr const char* kSchema = "/usr/share/kamailio/db_sqlite/";
    static constexpr const char* kSqliteModule = "/usr/lib/x86_64-linux-gnu/kamailio/modules/db_sqlite.so";

    struct User {
        std::string name;
        std::string password;
    };

    // Kamailio, its SQLite module and the sqlite3 program.
    static bool Installed()
    {
        return access(kBinary, X_OK) == 0 && access(kSqlite, X_OK) == 0 && access(kSqliteModule, R_OK) == 0;
    }

    Registrar()
    {
        char tmpl[] = "/tmp/peer-registrar-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            dir = tmpl;
    }
    Registrar(const Registrar&) = delete;
    Registrar& operator=(const Registrar&) = delete;
    ~Registrar()
    {
        Stop();
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }

    // The digest HA1 of a user in this registrar's realm, as the table keeps it.
    std::string Ha1(const User& user) const { return Md5Hex(user.name + ":" + realm + ":" + user.password); }

    // A test CA (ca.pem), a server certificate signed by it for the subjectAltName value
    // (server.pem, server.key) and a self-signed phone certificate (phone.pem, phone.key).
    bool MakeCertificates(const std::string& altNames = "IP:127.0.0.1")
    {
        const std::string log = dir + "/openssl.log";
        const std::string ca = dir + "/ca";
        const std::string server = dir + "/server";
        std::ofstream(dir + "/ext.cnf") << "subjectAltName=" << altNames << "\n";
        return Run({kOpenSsl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Registrar Test CA", "-keyout", ca + ".key", "-out", ca + ".pem"},
                   log) &&
               Run({kOpenSsl, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=registrar-test-server",
                    "-keyout", server + ".key", "-out", server + ".csr"},
                   log) &&
               Run({kOpenSsl, "x509", "-req", "-in", server + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                    "-CAcreateserial", "-days", "2", "-extfile", dir + "/ext.cnf", "-out", server + ".pem"},
                   log) &&
               Run({kOpenSsl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=registrar-test-phone", "-keyout", dir + "/phone.key", "-out", dir + "/phone.pem"},
                   log);
    }

    // Fills the user table and starts; true once the registrar answers on UDP. With tls (the
    // certificates made first) it listens for TLS on tlsPort as well.
    bool Start(const std::vector<User>& users, bool tls = false)
    {
        if (dir.empty() || !MakeDatabase(users))
            return false;
        std::string cfg = ReadFile(std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/kamailio/registrar.cfg");
        // The URL keeps the path after "sqlite:///" less its first slash: hence four in all.
        Replace(cfg, "@DBURL@", "sqlite:///" + dir + "/users.sqlite");
        Replace(cfg, "@REALM@", realm);
        Replace(cfg, "@FEATURESERVER@", featureServer);
        Replace(cfg, "@FEATURECALLSERVER@", featureCallServer);
        Replace(cfg, "@SCDEVICE@", scDevice);
        Replace(cfg, "@BAREHOSTCALLS@", bareHostCalls ? "1" : "0");
        Replace(cfg, "@DEFAULTEXPIRES@", std::to_string(defaultExpires));
        Replace(cfg, "@MINEXPIRES@", std::to_string(minExpires));
        Replace(cfg, "@REFUSERETRYAFTER@", std::to_string(refuseRetryAfter));
        Replace(cfg, "@TLS@", tls ? "yes" : "no");
        Replace(cfg, "@TLSMODULE@",
                tls ? "loadmodule \"tls.so\"\nmodparam(\"tls\", \"config\", \"" + dir + "/tls.cfg\")" : "");
        if (tls)
            std::ofstream(dir + "/tls.cfg") << "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                            << "require_certificate = no\nprivate_key = " << dir
                                            << "/server.key\ncertificate = " << dir
                                            << "/server.pem\n\n[client:default]\nverify_certificate = no\n"
                                            // A request relayed to the phone over a new connection
                                            // shows the phone the server's own certificate.
                                            << "private_key = " << dir << "/server.key\ncertificate = " << dir
                                            << "/server.pem\n";
        std::ofstream(dir + "/kamailio.cfg") << cfg;
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Free for both transports, as it listens on both.
            port = FreeSipPort();
            const std::string at = "127.0.0.1:" + std::to_string(port);
            std::vector<std::string> args{kBinary, "-f", dir + "/kamailio.cfg", "-DD", "-E",
                                          "-l", "udp:" + at, "-l", "tcp:" + at};
            if (tls) {
                tlsPort = FreePort(SOCK_STREAM);
                args.insert(args.end(), {"-l", "tls:127.0.0.1:" + std::to_string(tlsPort)});
            }
            args.insert(args.end(), {"-Y", dir, "-P", dir + "/pid", "-w", dir, "-m", "48", "-M", "8"});
            if (!m_process.Start(args, dir + "/kamailio.log"))
                continue;
            if (WaitReady()) {
                m_args = args;
                return true;
            }
            Stop();
        }
        return false;
    }

    // Starts the stopped registrar again on the same ports, with its table as it was.
    bool Restart() { return !m_args.empty() && m_process.Start(m_args, dir + "/kamailio.log") && WaitReady(); }
    void Stop() { m_process.Stop(); }
    bool Running() { return m_process.Running(); }

    std::string Log() const { return ReadFile(dir + "/kamailio.log"); }

    std::string dir;
    int port = 0;
    int tlsPort = 0;
    // The digest realm, a name the registrar also takes as its own domain.
    std::string realm = "orsavel.test";
    // "host:port" of the call server that answers the feature-status SUBSCRIBE; empty refuses it.
    std::string featureServer;
    // "host:port" of the call server that answers feature calls; empty leaves them to the location service.
    std::string featureCallServer;
    // Whether an INVITE to a user at the bare host 127.0.0.1 goes to that user's registered
    // contact (else it is refused with 404: it would go to port 5060, which no test owns).
    bool bareHostCalls = false;
    // "host:port" of the paired device that takes a shared-control INVITE over UDP; empty for none.
    std::string scDevice;
    int defaultExpires = 300;
    int minExpires = 10;
    // Above 0: every REGISTER is answered 503 with this Retry-After (seconds).
    int refuseRetryAfter = 0;
    // The REGISTERs it has received so far.
    int Registers() const
    {
        const std::string log = Log();
        int count = 0;
        for (size_t at = log.find("REGISTER-SEEN"); at != std::string::npos; at = log.find("REGISTER-SEEN", at + 1))
            ++count;
        return count;
    }

private:
    static void Replace(std::string& text, const std::string& marker, const std::string& value)
    {
        for (size_t at; (at = text.find(marker)) != std::string::npos;)
            text.replace(at, marker.size(), value);
    }
    static bool Run(const std::vector<std::string>& args, const std::string& log)
    {
        Process process;
        return process.Start(args, log) && process.Wait(60000) == 0;
    }
    static std::string Md5Hex(const std::string& text)
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
        std::string hex;
        char pair[3];
        for (unsigned int i = 0; i < length; ++i) {
            std::snprintf(pair, sizeof pair, "%02x", digest[i]);
            hex += pair;
        }
        return hex;
    }
    // SQL text literal: quotes doubled.
    static std::string Quoted(const std::string& text)
    {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }

    // The version and subscriber tables from the packaged schema, then one row per user; the
    // statements go to sqlite3 as a file, never through a shell.
    bool MakeDatabase(const std::vector<User>& users)
    {
        const std::string db = dir + "/users.sqlite";
        std::error_code ec;
        std::filesystem::remove(db, ec);
        std::ofstream sql(dir + "/users.sql");
        sql << ReadFile(std::string(kSchema) + "standard-create.sql")
            << ReadFile(std::string(kSchema) + "auth_db-create.sql");
        int id = 1;
        for (const User& user : users)
            sql << "INSERT INTO subscriber (id, username, domain, password, ha1, ha1b) VALUES (" << id++ << ", "
                << Quoted(user.name) << ", " << Quoted(realm) << ", '', " << Quoted(Ha1(user)) << ", '');\n";
        sql.close();
        return Run({kSqlite, "-bail", db, ".read " + dir + "/users.sql"}, dir + "/sqlite.log");
    }

    bool WaitReady() { return WaitForOwnOptionsAnswer(port, m_process); }

    Process m_process;
    std::vector<std::string> m_args;
};

} // namespace peertest
