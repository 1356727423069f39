/*
 * Connects the application's configuration and message bus to the certificate management functions
 * (cmt_*) and the TLS layer. One CSecurityManager pushes settings and a certificate source into
 * that layer, starts a thread for certificate work when the configuration calls for it, and builds
 * the TLS context anew when status events report changed certificates. Initialize() comes before
 * ProcessCertificates(), which hands over the trust and enrolment settings and may then block
 * until an event, the end of the thread or a shut-down releases it. The waiting caller, the thread
 * and the listener meet through atomic flags and one event.
 */
#include "manager/security/SecurityManager.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "CertEnroll.h"
#include "CertFiles.h"
#include "CertMgr.h"
#include "CertState.h"
#include "CertTask.h"
#include "ServerIdentity.h"
#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TextConversion.h"
#include "core/net/TransportManager.h"
#include "core/security/TLSSocket.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "config/resource/DeviceIdentity.h"
#include "config/resource/Resource.h"
#include "config/resource/ResourceManager.h"
#include "message/catalogue/Devices.h"

namespace SecurityUtils {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Function-local, so the mutex is constructed on first use and is ready even for a call made
// during static initialisation.
std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}
// Read or change the pointer only with InstanceLock() held; the accessor takes no lock itself.
std::unique_ptr<CSecurityManager>& InstancePointer()
{
    static std::unique_ptr<CSecurityManager> instance;
    return instance;
}

Config::CConfigurationManager* Configuration() { return Config::CConfigurationManager::Instance(); }

// A text parameter as 8-bit text; false when it cannot be read.
bool ReadText(int id, Utils::CStringA& text)
{
    Utils::CStringW value;
    if (Configuration()->GetParameter(id, value, true) != eRC_SUCCESS)
        return false;
    text = Utils::ConvertToSingleByte(static_cast<const wchar_t*>(value));
    return true;
}

// The fallback of -1 marks a missing number, so callers test the sign first: 0 or more for a
// switch, above 0 for a timeout.
int ReadNumber(int id) { return Configuration()->GetIntParameter(id, -1); }

// Text that matches no case gets TLS 1.2: "1.2" itself ends there, and so does a mistyped "1,3".
int MinimumProtocol(const std::string& version)
{
    if (version == "1.0")
        return TLS1_VERSION;
    if (version == "1.1")
        return TLS1_1_VERSION;
    if (version == "1.3")
        return TLS1_3_VERSION;
    return TLS1_2_VERSION;
}

// The enrolment-list members filled from the configuration, in member order.
struct EnrollMember {
    unsigned member;
    int parameter;
};
// The URL (member 2) has to stay first: PopulateEnrollList() gives up on an empty URL before it
// reads the other parameters.
constexpr EnrollMember kEnrollMembers[] = {
    {2, Config::eMyCertURL},  {3, Config::eMyCertKeyLen}, {4, Config::eMyCertDN},
    {5, Config::eMyCertCN},   {8, Config::eMyCertCAIdentifier},
};

} // namespace

// ---- Certificate source ----

bool CCertificateManagerSource::GetMyCert(EVP_PKEY** key, X509** cert)
{
    // Both outputs are left untouched whenever false is returned. On true the caller owns one
    // reference to each and has to free both.
    if (key == nullptr || cert == nullptr)
        return false;
    // The entry belongs to the shared list, so the lock is held until the references are taken;
    // after that the list may drop the entry without harm to the caller.
    CmtListGuard guard(cmt_list_lock());
    const MyCertEntry* entry = cmt_getMyCert(CMT_MYCERT_SIP);
    if (entry == nullptr)
        return false;
    // References of the caller's own, so a list change never frees what a context holds.
    EVP_PKEY_up_ref(entry->privateKey);
    X509_up_ref(entry->cert);
    *key = entry->privateKey;
    *cert = entry->cert;
    return true;
}

CCertificateManagerSource::~CCertificateManagerSource() { sk_X509_pop_free(m_pUserTrusts, X509_free); }

// Returns a new stack with its own reference to each certificate, to be freed by the caller with
// sk_X509_pop_free. The managed list comes first and the user's certificates follow; the result is
// null when neither has anything to give.
STACK_OF(X509) * CCertificateManagerSource::GetTrustedCerts()
{
    STACK_OF(X509)* trusted = nullptr;
    {
        // The list lock is released at the end of this block, before m_UserLock is taken. The two
        // are never held together here, so no lock order arises between them.
        CmtListGuard guard(cmt_list_lock());
        STACK_OF(X509)* list = cmt_get_trustcerts_list(0);
        trusted = list != nullptr ? X509_chain_up_ref(list) : nullptr;
    }
    std::lock_guard<std::mutex> guard(m_UserLock);
    if (m_pUserTrusts == nullptr || sk_X509_num(m_pUserTrusts) == 0)
        return trusted;
    // With no managed list there is no stack to append to, so an empty one is made. If that
    // allocation fails, the loop condition ends the loop at once and null is returned.
    if (trusted == nullptr)
        trusted = sk_X509_new_null();
    for (int i = 0; trusted != nullptr && i < sk_X509_num(m_pUserTrusts); ++i) {
        X509* cert = sk_X509_value(m_pUserTrusts, i);
        // The reference is taken for the new stack. sk_X509_push returns the new element count, or
        // 0 or less on failure, and then the extra reference is given back so that it does not
        // leak.
        if (X509_up_ref(cert) == 1 && sk_X509_push(trusted, cert) <= 0)
            X509_free(cert);
    }
    return trusted;
}

// Takes ownership of the stack and of its certificates; the caller must not free them afterwards.
// The former stack is released first, and null simply empties the set. Stacks handed out earlier
// by GetTrustedCerts() stay valid because they hold their own references.
void CCertificateManagerSource::TakeUserTrusts(STACK_OF(X509) * certs)
{
    std::lock_guard<std::mutex> guard(m_UserLock);
    sk_X509_pop_free(m_pUserTrusts, X509_free);
    m_pUserTrusts = certs;
}

int CCertificateManagerSource::UserTrustCount() const
{
    std::lock_guard<std::mutex> guard(m_UserLock);
    return m_pUserTrusts != nullptr ? sk_X509_num(m_pUserTrusts) : 0;
}

// The chain is returned as a copy with its own references, which the caller frees. Null means
// either that there is no certificate entry or that the entry has no CA certificates.
STACK_OF(X509) * CCertificateManagerSource::GetMyCertAuthorities()
{
    CmtListGuard guard(cmt_list_lock());
    const MyCertEntry* entry = cmt_getMyCert(CMT_MYCERT_SIP);
    return entry != nullptr && entry->caCerts != nullptr ? X509_chain_up_ref(entry->caCerts) : nullptr;
}

// The leading :: selects the global function; without it the call would resolve to this method.
// Only a result of exactly 1 counts as valid, so any error code is a refusal.
bool CCertificateManagerSource::IsServerValid(SSL* session, const char* expected)
{
    return ::IsServerValid(session, expected, 1) == 1;
}

int CCertificateManagerSource::GetMyCertCount() { return getMyCertCount(); }

int CCertificateManagerSource::GetTrustCertCount() { return getTrustCertCount(); }

std::string CCertificateManagerSource::GetSIPDomain()
{
    // A null domain becomes an empty string, because constructing a std::string from null is
    // undefined.
    const char* domain = cmt_get_SIPDomain();
    return domain != nullptr ? domain : "";
}

bool CCertificateManagerSource::GetResource(const char* url, std::string& content)
{
    if (url == nullptr)
        return false;
    Control::ResourceRef resource =
        Control::CResourceManager::Instance()->GetResource(Utils::ConvertToUnicode(url), false);
    // The length is checked for a negative value before the cast to size_t, where -1 would turn
    // into a huge count. A resource of length 0 with a data pointer succeeds and gives empty
    // content.
    if (resource == nullptr || resource->m_pData == nullptr || resource->m_nLength < 0)
        return false;
    // The bytes are copied, so the content outlives the resource reference. The explicit length
    // keeps zero bytes that lie inside the data.
    content.assign(reinterpret_cast<const char*>(resource->m_pData), static_cast<size_t>(resource->m_nLength));
    return true;
}

// ---- Manager ----

CSecurityManager* CSecurityManager::Instance()
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    if (!InstancePointer())
        InstancePointer() = std::make_unique<CSecurityManager>();
    return InstancePointer().get();
}

void CSecurityManager::Destroy()
{
    std::unique_ptr<CSecurityManager> instance;
    {
        std::lock_guard<std::mutex> guard(InstanceLock());
        // The pointer is moved out under the lock, but Terminate() runs after the lock is
        // released. Joining the thread can take a while, and other threads calling Instance() are
        // not blocked meanwhile; such a call finds the pointer empty and creates a new manager.
        instance = std::move(InstancePointer());
    }
    if (instance)
        instance->Terminate();
}

CSecurityManager::CSecurityManager() : m_bWaitForMyCert(false), m_bTaskRunning(false) {}

CSecurityManager::~CSecurityManager()
{
    // After Destroy() this call returns at once, since m_bTerminated is already set; it does the
    // work when the manager is destroyed some other way.
    if (m_bInitialized)
        Terminate();
    m_Listener.End();
    // m_Source is a member and dies with this object, so the global pointer to it has to be
    // cleared. It is left alone when another source has been installed since.
    if (CSecurityUtils::GetCertificateSource() == &m_Source)
        CSecurityUtils::SetCertificateSource(nullptr);
}

void CSecurityManager::SetTlsSettings(const CTlsSettings& settings)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_Settings = settings;
}

void CSecurityManager::SetStartCertificateTask(bool start)
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_bStartTask = start;
}

void CSecurityManager::StartCertificateTask()
{
    Utils::CStringA url;
    Utils::CStringA names;
    // Enrolment needs a URL and the download needs certificate names; with neither configured the
    // thread would have nothing to do, and it is not started.
    const bool enrol = ReadText(Config::eMyCertURL, url) && !url.IsEmpty();
    const bool download = ReadText(Config::eTrustCerts, names) && !names.IsEmpty();
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (!m_bStartTask || m_Task.joinable() || (!enrol && !download))
            return;
    }
    // Set before the thread exists. If the thread set it itself, ProcessCertificates() could look
    // too early, read false and stop waiting for an outcome that was still to come.
    m_bTaskRunning = true;
    try {
        m_Task = std::thread([this] {
            tsk_cmt_init(nullptr);
            m_bTaskRunning = false;
        });
    } catch (...) {
        // std::thread throws when no thread can be created. Clearing the flag keeps
        // ProcessCertificates() from waiting for a task that never began.
        m_bTaskRunning = false;
        Log().Error(kLogCategory, L"Unable to start the certificate management task.\n");
    }
}

void CSecurityManager::ApplyTlsSettings()
{
    // Works on a copy, so the lock is not held during the configuration reads and m_Settings keeps
    // the values the application gave. Each configured value found replaces its counterpart in the
    // copy.
    CTlsSettings settings;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        settings = m_Settings;
    }
    Utils::CStringA text;
    int id = Config::GetParamEnumFromParamName(CTlsSettings::kPassPhraseName);
    Utils::CStringW secret;
    // Empty (the table's default) leaves the pass phrase given in the settings.
    if (id >= 0 && Configuration()->GetParameter(id, secret, true) == eRC_SUCCESS && !secret.IsEmpty()) {
        Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(secret));
        settings.passPhrase.assign(bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "",
                                   static_cast<size_t>(bytes.GetLength()));
        OPENSSL_cleanse(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
    }
    id = Config::GetParamEnumFromParamName(CTlsSettings::kMinimumVersionName);
    if (id >= 0 && ReadText(id, text) && !text.IsEmpty())
        settings.minimumVersion = static_cast<const char*>(text);
    id = Config::GetParamEnumFromParamName(CTlsSettings::kTrustBuiltInRootsName);
    // A negative number leaves the given setting as it is; 0 switches the built-in roots off and
    // any positive number switches them on.
    if (id >= 0 && ReadNumber(id) >= 0)
        settings.trustBuiltInRoots = ReadNumber(id) != 0;
    id = Config::GetParamEnumFromParamName(CTlsSettings::kHandshakeTimeoutName);
    if (id >= 0 && ReadNumber(id) > 0)
        settings.handshakeTimeoutMs = ReadNumber(id);

    // One pass phrase opens the stored device key and makes a new one.
    CSecureNetIf::SetTlsPassPhrase(settings.passPhrase.c_str());
    Control::CDeviceIdentity::SetPassPhrase(Utils::UTF8ToUnicode(settings.passPhrase.c_str()));
    // Wipes the local copy only after both receivers have been given the pass phrase; moved any
    // earlier, it would hand them zero bytes.
    OPENSSL_cleanse(settings.passPhrase.data(), settings.passPhrase.size());
    CSecureNetIf::SetMinimumProtocol(MinimumProtocol(settings.minimumVersion));
    CSecureNetIf::SetTrustBuiltInRoots(settings.trustBuiltInRoots);
    CSecureNetIf::SetHandshakeTimeout(settings.handshakeTimeoutMs);
}

void CSecurityManager::InstallConfigurationReaders()
{
    // These readers capture nothing and query the configuration each time they are called, so a
    // later change of a parameter is seen without installing them again.
    cmt_SetParameterReader([](int id, std::string& value) {
        Utils::CStringA text;
        if (!ReadText(id, text))
            return false;
        value = static_cast<const char*>(text);
        return true;
    });
    cmt_SetInstallPathReader([] {
        return std::string(static_cast<const char*>(
            Utils::ConvertToSingleByte(static_cast<const wchar_t*>(Configuration()->GetInstallationPath()))));
    });
    cmt_SetSIPDomainReader([](std::string& domain) {
        Utils::CStringA text;
        if (!ReadText(Config::eSipDomain, text))
            return false;
        domain = static_cast<const char*>(text);
        return true;
    });
    cmt_SetTLSSrvrIDReader([] { return ReadNumber(Config::eFileServerTlsIdentificationRequired); });

    // The enrolment settings keep their defaults (no pinned CA, "n/a") unless the configuration names them.
    int id = Config::GetParamEnumFromParamName(CTlsSettings::kCaFingerprintName);
    Utils::CStringA text;
    if (id >= 0 && ReadText(id, text) && cmt_SetCAFingerprint(static_cast<const char*>(text)) != 0)
        Log().Error(kLogCategory, L"The configured CA fingerprint is not a SHA-1 or SHA-256 digest.\n");
    id = Config::GetParamEnumFromParamName(CTlsSettings::kChallengePasswordName);
    Utils::CStringW secret;
    // Read directly and converted to UTF-8 instead of through ReadText(), so that the 8-bit copy
    // is at hand to be wiped after use.
    if (id >= 0 && Configuration()->GetParameter(id, secret, true) == eRC_SUCCESS) {
        Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(secret));
        cmt_SetChallengePassword(bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "");
        OPENSSL_cleanse(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
    }
}

bool CSecurityManager::Initialize()
{
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_bInitialized)
            return true;
        // Set under the lock before the work begins, so two callers cannot both start the
        // listener. The second returns true without waiting for the first to finish.
        m_bInitialized = true;
    }
    m_CertEvent.Reset();
    m_Listener.SetName(L"tSecurityManager");
    m_Listener.SetObserver(this);
    Utils::CArray<int> categories;
    categories.Add(Msg::ctNET);
    categories.Add(Msg::ctAPP);
    m_Listener.SetMessageCategories(categories);
    m_Listener.SetPriority(kListenerPriority);
    m_Listener.Run();
    m_bWaitForMyCert = true;

    // The readers, settings, user certificates and source are all in place before SslInitialize()
    // below, so that the first context is built with them and not with defaults.
    InstallConfigurationReaders();
    ApplyTlsSettings();
    LoadUserTrustFile();
    CSecurityUtils::SetCertificateSource(&m_Source);
    Utils::CTransportManager::Instance()->SetSocketFactory(CSocketFactory::Instance());

    // On failure the certificate task is not started. m_bTaskRunning then stays false, and a later
    // ProcessCertificates() returns without waiting.
    if (!m_SecureNetIf.SslInitialize()) {
        Log().Error(kLogCategory, L"Unable to initialize Secure network interface.\n");
        return false;
    }
    // Waiting for an enrolment outcome needs the task that reports it.
    StartCertificateTask();
    CPlatform::AddDebugSymbol("gcat", reinterpret_cast<void*>(&gcat), 0);
    CPlatform::AddDebugSymbol("print_trust_certs", reinterpret_cast<void*>(&print_trust_certs), 0);
    CPlatform::AddDebugSymbol("print_mycerts", reinterpret_cast<void*>(&print_mycerts), 0);
    CPlatform::AddDebugSymbol("cleanup_all_certs", reinterpret_cast<void*>(&cleanup_all_certs), 0);
    return true;
}

// The TRUST_DNLOAD and ENROLL states are added whether or not their step succeeded, and HOLD is
// removed only after both are present. The return value is true in every case and does not tell
// whether a certificate was obtained.
bool CSecurityManager::ProcessCertificates()
{
    if (ProcessTrustCerts())
        Log().DebugH(kLogCategory, L"Process trust certificate done\n");
    cmt_AddState(CMT_STATE_TRUST_DNLOAD);
    if (PopulateEnrollList())
        Log().DebugH(kLogCategory, L"Certificate enroll done\n");
    cmt_AddState(CMT_STATE_ENROLL);
    cmt_DelState(CMT_STATE_HOLD);

    // Only a running certificate management task reports the outcome; without one, or once it
    // has ended or the system shuts down, nothing is left to wait for.
    int seconds = 0;
    while (m_bWaitForMyCert.load()) {
        // Checked again on each pass, because the task can end, or the shut-down can begin,
        // without setting m_CertEvent.
        if (!m_bTaskRunning.load() || cmt_IsStateSet(CMT_STATE_SHUTDOWN)) {
            m_bWaitForMyCert = false;
            break;
        }
        // The first pass sends 0, which shows no time; the next passes send 1, 2 and so on.
        DisplayMyCertMessage(L"display_wait_mycert", seconds++);
        if (m_CertEvent.Wait(1) == Utils::CSyncEvent::wrSignaled)
            m_bWaitForMyCert = false;
    }
    Log().DebugH(kLogCategory, L"Load certs done\n");
    return true;
}

void CSecurityManager::LoadUserTrustFile()
{
    Utils::CStringW folder = Configuration()->GetApplicationDataPath();
    std::string path = static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(folder)));
    if (path.empty())
        return;
    // Both "/data" and "/data/" lead to the same file path. The empty path was returned on above,
    // so back() has a character to look at.
    if (path.back() != '/')
        path += '/';
    path += kUserTrustFile;
    struct stat info {};
    // The file is optional, so its absence is not logged.
    if (::stat(path.c_str(), &info) != 0)
        return;
    // A directory or a device is refused before it is opened, and the size limit bounds how much
    // is parsed at start-up.
    if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxUserTrustFileBytes) {
        Log().ErrorSB(kLogCategory, "The trust file %s is not a file of at most %d bytes; not read.\n", path.c_str(),
                      static_cast<int>(kMaxUserTrustFileBytes));
        return;
    }
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
        ERR_clear_error();
        Log().ErrorSB(kLogCategory, "The trust file %s cannot be opened.\n", path.c_str());
        return;
    }
    STACK_OF(X509)* certs = sk_X509_new_null();
    X509* cert = nullptr;
    // Reads one PEM certificate after another until the reader returns null, at the end of the
    // file or at a block it cannot parse, or until kMaxUserTrusts are held. Certificates read
    // before a bad block are kept.
    while (certs != nullptr && sk_X509_num(certs) < kMaxUserTrusts &&
           (cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) != nullptr)
        if (sk_X509_push(certs, cert) <= 0)
            X509_free(cert);
    // The loop normally ends on OpenSSL's "no start line" error. Left in the thread's error queue,
    // it could be taken for the failure of a later, unrelated TLS call.
    ERR_clear_error();
    BIO_free(file);
    const int count = certs != nullptr ? sk_X509_num(certs) : 0;
    if (count == 0)
        Log().ErrorSB(kLogCategory, "The trust file %s holds no PEM certificate.\n", path.c_str());
    else
        Log().NoticeSB(kLogCategory, "%d certificates of the trust file %s are trusted.\n", count, path.c_str());
    // Ownership passes to the source here, so certs is not freed in this function. An empty stack
    // is handed over too and replaces an earlier set.
    m_Source.TakeUserTrusts(certs);
}

bool CSecurityManager::ProcessTrustCerts()
{
    Utils::CStringA names;
    if (!ReadText(Config::eTrustCerts, names)) {
        Log().Error(kLogCategory, L"ProcessTrustCerts: Unable to get trusted certs file names\n");
        return false;
    }
    // An empty text is still a text: it tells the task to drop the trusted certificates.
    std::string text(names.GetBuffer() != nullptr ? names.GetBuffer() : "", static_cast<size_t>(names.GetLength()));
    const int result = cmt_process_trust_certs(text.data());
    if (result != 0) {
        Log().Warning(kLogCategory, L"ProcessTrustCerts: Unable to process trusted certs file names (%d)\n", result);
        return false;
    }
    return true;
}

bool CSecurityManager::PopulateEnrollList()
{
    Utils::CStringA text;
    // A proxy or exception list that cannot be set is only logged and enrolment goes on; a renewal
    // value that is refused ends the function.
    if (!ReadText(Config::eHttpProxy, text) || torvix_SetHTTPProxy(static_cast<const char*>(text)) != 0)
        Log().DebugH(kLogCategory, L"PopulateEnrollList:Unable to set proxy\n");
    if (!ReadText(Config::eHttpExceptionDomains, text) ||
        torvix_SetHTTPExceptionDomains(static_cast<const char*>(text)) != 0)
        Log().DebugH(0, L"SECUREMGR: PopulateEnrollList:Unable to set HTTP exception domains\n");
    if (torvix_SetRenewAfter(ReadNumber(Config::eMyCertRenew)) != 0) {
        Log().Error(kLogCategory, L"PopulateEnrollList:Unable to set renew\n");
        return false;
    }
    torvix_SetMaxTrustCerts(ReadNumber(Config::eMaxTrustCerts));

    // An unreadable setting reads as -1, which is not 0 and therefore counts as a wish to wait. A
    // certificate already present cancels the wait just below.
    m_bWaitForMyCert = ReadNumber(Config::eMyCertWait) != 0;
    if (CSecurityUtils::Instance()->GetMyCertCount() > 0)
        m_bWaitForMyCert = false;

    if (cmt_init_enroll_lst() != 0) {
        Log().Error(kLogCategory, L"PopulateEnrollList:Unable to intialize enroll list\n");
        return false;
    }
    if (cmt_add_el_empty_node() != 0) {
        Log().Error(kLogCategory, L"PopulateEnrollList:Unable to intialize enroll list\n");
        m_bWaitForMyCert = false;
        return false;
    }
    for (const EnrollMember& member : kEnrollMembers) {
        // Every early exit from the loop goes through here: the half-filled list is freed, and the
        // wait is cancelled because no enrolment outcome will follow.
        const auto giveUp = [&] {
            cmt_free_enroll_list();
            m_bWaitForMyCert = false;
            return false;
        };
        if (!ReadText(member.parameter, text)) {
            Log().Error(kLogCategory, L"PopulateEnrollList: Unable to get cert type value %d\n", member.member);
            return giveUp();
        }
        // Without an enrolment URL nothing is to be enrolled.
        if (member.member == 2 && text.IsEmpty())
            return giveUp();
        if (cmt_add_el_member(static_cast<const char*>(text), member.member) != 0) {
            Log().Error(kLogCategory, L"PopulateEnrollList:Unable to add member %d\n", member.member);
            return giveUp();
        }
    }
    return true;
}

void CSecurityManager::DisplayMyCertMessage(Utils::CStringW text, int seconds)
{
    Msg::CNetworkStatusEvent event;
    event.type = text;
    // A count of 0 leaves event.data unset, so the outcome messages carry only their type; a count
    // of 5 gives "5 secs".
    if (seconds != 0)
        event.data.Format(L"%d secs", seconds);
    CCoreMsgManager::Instance()->PutMessage(&event, 0);
}

// The failure text says which update was lost. The error is only logged, as an event handler has
// no caller to report it to.
void CSecurityManager::ReinitializeTls(const wchar_t* failure)
{
    if (!m_SecureNetIf.SslInitialize())
        Log().Error(kLogCategory, failure);
}

void CSecurityManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    // Chosen by the type id alone, whatever category the message came through.
    using Rows = Bus::CDispatch<
        CSecurityManager,
        Bus::On<Msg::CSystemClockInitializedEvent, &CSecurityManager::ProcessClockInitializedEvent, Bus::kAnyCategory>,
        Bus::On<Msg::CNetworkStatusEvent, &CSecurityManager::ProcessNetworkStatusEvent, Bus::kAnyCategory>>;
    Rows::Deliver(*this, message, kLogCategory);
}

void CSecurityManager::ProcessClockInitializedEvent()
{
    cmt_AddState(CMT_STATE_CLOCK_SET);
}

// The manager's own display_... messages are of this event type as well, but their names match
// none of the branches, so one that comes back through the listener has no effect.
void CSecurityManager::ProcessNetworkStatusEvent(const Msg::CNetworkStatusEvent& status)
{
    const Utils::CStringW& type = status.type;
    const auto answer = [this](const wchar_t* display) {
        // With nobody waiting, the message, the delay and the event are all skipped, so an outcome
        // that arrives later, such as after a renewal, costs no pause.
        if (!m_bWaitForMyCert.load())
            return;
        DisplayMyCertMessage(display, 0);
        // The pause lies between the message and the event, so the outcome stays on display for a
        // moment before ProcessCertificates() is released and start-up moves on.
        CPlatform::DelayThread(1000);
        m_CertEvent.Set();
    };
    if (type == L"load_certs_done") {
        Log().DebugH(kLogCategory, L"Process load certificates done event\n");
        ReinitializeTls(L"Unable to update my certificates.\n");
    } else if (type == L"mycert_success") {
        Log().DebugH(kLogCategory, L"Process my certificate successful\n");
        // The waiting caller is released first and the context is built afterwards, so the two may
        // overlap.
        answer(L"display_mycert_success");
        ReinitializeTls(L"Unable to update my certificates.\n");
    } else if (type == L"mycert_failure") {
        Log().DebugH(kLogCategory, L"Process my certificate failed\n");
        answer(L"display_mycert_failure");
    } else if (type == L"mycert_pending") {
        Log().DebugH(kLogCategory, L"Process my certificate pending\n");
        answer(L"display_mycert_pending");
    } else if (type == L"trusted_done") {
        Log().DebugH(kLogCategory, L"Process trusted certificate done\n");
        ReinitializeTls(L"Unable to update trusted certificates.\n");
    }
}

bool CSecurityManager::Terminate()
{
    // Held until the end, so a second caller waits for the first and then finds m_bTerminated set.
    // Code run by the listener or the task must not take m_Lock, or the joins below would never
    // finish.
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_bTerminated)
        return true;
    m_bTerminated = true;
    // The listener goes first, so a status event cannot build a new context after the end.
    m_Listener.End();
    m_SecureNetIf.End();
    // Has to come before the join: this state is what tells the task to stop, and it also ends the
    // wait loop in ProcessCertificates().
    cmt_SetState(CMT_STATE_SHUTDOWN);
    // The task sees the shut-down within a second of its current step.
    if (m_Task.joinable())
        m_Task.join();
    // The factory and the source are withdrawn only if they are still the ones installed by
    // Initialize(); a replacement set by other code is kept.
    if (Utils::CTransportManager::Instance()->GetSocketFactory() == CSocketFactory::Instance())
        Utils::CTransportManager::Instance()->SetSocketFactory(nullptr);
    if (CSecurityUtils::GetCertificateSource() == &m_Source)
        CSecurityUtils::SetCertificateSource(nullptr);
    return true;
}

} // namespace SecurityUtils
