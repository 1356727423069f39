#pragma once
// The SIP account as the interface edits it. The password lives only here and in the
// configuration's secure parameter; the account's text form and log lines never show it.

#include <string>

namespace Config {
class CConfigurationManager;
}

class WJAccount {
public:
    WJAccount() = default;
    // Wipes the password's characters before the memory goes.
    ~WJAccount();
    // An explicit copy, for editing apart from the account in use; the password is copied into the
    // new object's own storage, which its destructor wipes in turn.
    explicit WJAccount(const WJAccount& other);
    WJAccount& operator=(const WJAccount&) = delete;

    int identifier() const { return m_nIdentifier; }
    void setIdentifier(int value) { m_nIdentifier = value; }
    const std::string& displayName() const { return m_sDisplayName; }
    void setDisplayName(const std::string& value) { m_sDisplayName = value; }
    const std::string& extension() const { return m_sExtension; }
    void setExtension(const std::string& value) { m_sExtension = value; }
    const std::string& voiceMailExtension() const { return m_sVoiceMailExtension; }
    void setVoiceMailExtension(const std::string& value) { m_sVoiceMailExtension = value; }
    const std::string& sipProxy() const { return m_sSipProxy; }
    void setSipProxy(const std::string& value) { m_sSipProxy = value; }
    int sipPort() const { return m_nSipPort; }
    void setSipPort(int value) { m_nSipPort = value; }
    const std::string& sipDomain() const { return m_sSipDomain; }
    void setSipDomain(const std::string& value) { m_sSipDomain = value; }
    // 0 UDP, 1 TCP, 2 TLS, 3 automatic.
    int sipTransport() const { return m_nSipTransport; }
    void setSipTransport(int value) { m_nSipTransport = value; }
    const std::string& password() const { return m_sPassword; }
    void setPassword(const std::string& value);
    int sipMode() const { return m_nSipMode; }
    void setSipMode(int value) { m_nSipMode = value; }

    // Server, extension, password and domain all non-empty.
    bool isValid() const;
    // "tcp", "tls", "auto", and "udp" for every other value.
    std::string transportDescription() const;
    // For log lines: every field but the password.
    std::string description() const;

    // Hands the password to the configuration's secure parameter (SipUserPassword); the
    // configuration's result (0 when stored).
    int storePassword(Config::CConfigurationManager& configuration) const;

private:
    int m_nIdentifier = -1;
    std::string m_sDisplayName;
    std::string m_sExtension;
    std::string m_sVoiceMailExtension;
    std::string m_sSipProxy;
    int m_nSipPort = 0;
    std::string m_sSipDomain;
    int m_nSipTransport = 0;
    std::string m_sPassword;
    int m_nSipMode = 0;
};
