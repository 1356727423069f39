#pragma once
// The device key and certificate of this installation: made with a fresh key on first use, kept in
// the user's data folder readable by the owner only, the key encrypted under the configured pass
// phrase. No two installations share a key.

#include <string>

#include "core/StringW.h"

namespace Control {

class CDeviceIdentity {
public:
    static constexpr const char* kKeyFile = "KelvaneBQDeskPhone_2_1_key.txt";
    static constexpr const char* kCertificateFile = "KelvaneBQDeskPhone_2_1_pem.txt";

    // The folder that holds "security/"; empty means $XDG_DATA_HOME/orsavel (or ~/.local/share/orsavel).
    static void SetDataFolder(const std::string& folder);
    static std::string GetSecurityFolder();
    // The pass phrase under which the key is stored (the TLS key pass phrase setting).
    static void SetPassPhrase(const Utils::CStringW& passPhrase);
    // The PEM texts of key and certificate, made and stored first when they do not exist yet;
    // false without a pass phrase or when they can be neither read nor made.
    static bool Load(std::string& keyPem, std::string& certificatePem);
    // The stored certificate's PEM text alone, nothing made; false when none is stored.
    static bool ReadCertificate(std::string& certificatePem);
};

} // namespace Control
