#pragma once
// Ties the TLS layer and the certificate manager to the rest of the core: starts the TLS context
// with the certificate manager and the resources as its certificate source, installs the secure
// socket factory, hands the certificate settings from the configuration to the certificate
// manager, and reloads the TLS context when the certificate management task reports changes.

#include <openssl/ssl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/StringA.h"
#include "core/StringW.h"
#include "core/SyncEvent.h"
#include "core/SyncLock.h"
#include "core/security/SecureNetIf.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"

namespace Msg {
class CNetworkStatusEvent;
} // namespace Msg

namespace SecurityUtils {

// The TLS layer's questions answered by the certificate manager's lists (the SIP certificate,
// else the one for any use) and by the resource manager.
class CCertificateManagerSource : public ICertificateSource {
public:
    ~CCertificateManagerSource() override;
    bool GetMyCert(EVP_PKEY** key, X509** cert) override;
    // The certificate manager's trusted certificates and the user's own (TakeUserTrusts).
    STACK_OF(X509)* GetTrustedCerts() override;
    // The user's trusted certificates from now on (owned); set before the first TLS context.
    void TakeUserTrusts(STACK_OF(X509) * certs);
    int UserTrustCount() const;
    int GetMyCertCount() override;
    int GetTrustCertCount() override;
    std::string GetSIPDomain() override;
    bool GetResource(const char* url, std::string& content) override;
    // The CA certificates stored with the SIP certificate (else the one for any use).
    STACK_OF(X509) * GetMyCertAuthorities() override;
    // The certificate manager's server identity check, in the mode for SIP servers.
    bool IsServerValid(SSL* session, const char* expected) override;

private:
    mutable std::mutex m_UserLock;
    STACK_OF(X509)* m_pUserTrusts = nullptr;
};

// TLS settings applied when the manager starts. A parameter of the configuration with the name
// given here overrides the value; without such a parameter the value stands.
struct CTlsSettings {
    static constexpr const wchar_t* kPassPhraseName = L"TlsKeyPassPhrase";
    static constexpr const wchar_t* kMinimumVersionName = L"TlsMinimumVersion";
    static constexpr const wchar_t* kTrustBuiltInRootsName = L"TlsTrustBuiltInRoots";
    static constexpr const wchar_t* kHandshakeTimeoutName = L"TlsHandshakeTimeout";
    // Enrolment: the pinned fingerprint of the CA and the challenge password (secret, never logged).
    static constexpr const wchar_t* kCaFingerprintName = L"ScepCaFingerprint";
    static constexpr const wchar_t* kChallengePasswordName = L"ScepChallengePassword";

    // The pass phrase of the device key.
    std::string passPhrase = "n/a";
    // "1.0", "1.1", "1.2" or "1.3"; below 1.2 only for an old call server (logged as a warning).
    std::string minimumVersion = "1.2";
    bool trustBuiltInRoots = true;
    int handshakeTimeoutMs = 10000;
};

class CSecurityManager : public IMessageListenerObserver {
public:
    static constexpr int kLogCategory = 46;
    static constexpr int kListenerPriority = 210;

    static CSecurityManager* Instance();
    // Ends and deletes the singleton (process exit, and tests); the next Instance makes a new one.
    static void Destroy();

    CSecurityManager();
    CSecurityManager(const CSecurityManager&) = delete;
    CSecurityManager& operator=(const CSecurityManager&) = delete;
    ~CSecurityManager() override;

    // Settings used by the next Initialize (before configuration overrides them).
    void SetTlsSettings(const CTlsSettings& settings);
    // Whether Initialize starts the certificate management task when enrolment or trusted
    // downloads are configured (on by default).
    void SetStartCertificateTask(bool start);

    bool Initialize();
    bool ProcessCertificates();
    bool Terminate();
    void OnMessageReceived(Msg::CBaseMessage* message) override;

    bool IsWaitingForMyCert() const { return m_bWaitForMyCert.load(); }
    bool IsCertificateTaskRunning() const { return m_bTaskRunning.load(); }
    // The user's trust file, relative to the application data folder, read at every start: the
    // PEM certificates of a private CA that the user puts there are trusted beside the others.
    static constexpr const char* kUserTrustFile = "certs/trusted.pem";
    static constexpr size_t kMaxUserTrustFileBytes = 1024 * 1024;
    static constexpr int kMaxUserTrusts = 100;
    int UserTrustCount() const { return m_Source.UserTrustCount(); }

private:
    void ProcessClockInitializedEvent();
    void ProcessNetworkStatusEvent(const Msg::CNetworkStatusEvent& status);
    bool ProcessTrustCerts();
    bool PopulateEnrollList();
    void DisplayMyCertMessage(Utils::CStringW text, int seconds);
    void ApplyTlsSettings();
    void InstallConfigurationReaders();
    void ReinitializeTls(const wchar_t* failure);
    void StartCertificateTask();
    void LoadUserTrustFile();

    CMessageListener m_Listener;
    Utils::CSyncLock m_Lock;
    CSecureNetIf m_SecureNetIf;
    Utils::CSyncEvent m_CertEvent;
    std::atomic<bool> m_bWaitForMyCert;

    // The certificate management task: runs until the state word says shut down.
    std::thread m_Task;
    std::atomic<bool> m_bTaskRunning;
    bool m_bStartTask = true;
    bool m_bInitialized = false;
    bool m_bTerminated = false;
    CTlsSettings m_Settings;
    CCertificateManagerSource m_Source;
};

} // namespace SecurityUtils
