#pragma once
// What the endpoint will do at start-up, for tests that run the core without it: the connector's
// outcomes carried onto the bus (else no TCP or TLS connect outcome reaches a signalling manager),
// the transport started, and for TLS the security manager started with the test's trust and own
// certificate in the certificate manager. The test keeps a started configuration (and its home)
// for as long as this lives.

#include <chrono>
#include <string>
#include <thread>

#include "CertMgr.h"
#include "CertState.h"
#include "CertTask.h"
#include "core/net/AsyncConnector.h"
#include "scep/ScepClient.h"
#include "core/net/TransportManager.h"
#include "core/security/SecureNetIf.h"
#include "manager/message/CoreMsgManager.h"
#include "manager/message/SocketConnectionEventPoster.h"
#include "manager/resource/ResourceManager.h"
#include "manager/security/SecurityManager.h"
#include "message/catalogue/Devices.h"

namespace TestSupport {

class CCoreStartup {
public:
    // PEM texts: the CA the registrar's certificate comes from, and the phone's own identity.
    struct Tls {
        std::string caPem;
        std::string certPem;
        std::string keyPem;
    };

    CCoreStartup() = default;
    CCoreStartup(const CCoreStartup&) = delete;
    CCoreStartup& operator=(const CCoreStartup&) = delete;
    ~CCoreStartup() { Stop(); }

    // The connector's poster and the transport, over plain sockets.
    bool Start()
    {
        CSocketConnectionEventPoster::Install();
        m_bPoster = true;
        Utils::CTransportManager::Instance()->Initialize();
        return true;
    }

    // Start, then the security manager: Initialize (the TLS context and the secure socket
    // factory), ProcessCertificates (the configured trust, none here: it empties the trusted
    // list), then the test's certificates into the certificate manager and the context rebuilt
    // from them, as the certificate task reports once it has loaded them.
    bool StartTls(const Tls& tls)
    {
        SecurityUtils::CSecureNetIf::SetStartDelay(0);
        Control::CResourceManager::Instance();
        cmt_SetState(CMT_STATE_HOLD);
        SecurityUtils::CSecurityManager* security = SecurityUtils::CSecurityManager::Instance();
        security->SetStartCertificateTask(false);
        SecurityUtils::CTlsSettings settings;
        settings.trustBuiltInRoots = false;
        settings.handshakeTimeoutMs = 3000;
        security->SetTlsSettings(settings);
        m_bSecurity = true;
        if (!security->Initialize())
            return Failed("security manager Initialize");
        if (!security->ProcessCertificates())
            return Failed("ProcessCertificates");
        if (!Start())
            return Failed("transport");
        if (init_certmgmt(0) != 0)
            return Failed("certificate manager");
        if (add_trust_certs(tls.caPem.c_str(), 1) != 0)
            return Failed("trusted CA");
        // The own certificate is stored with the CA certificates of its enrolment: here the trusted one.
        std::string ca = tls.caPem;
        char* slot[1] = {ca.data()};
        DC_CERT authorities{1, slot};
        if (!tls.certPem.empty() &&
            add_my_cert(tls.certPem.c_str(), tls.keyPem.c_str(), &authorities, CMT_MYCERT_SIP, "", nullptr) != 0)
            return Failed("own certificate");
        return Reload() || Failed("TLS context reload");
    }

    // The step that failed last, for a test's message.
    std::string failure;

    void Stop()
    {
        if (m_bSecurity) {
            SecurityUtils::CSecurityManager::Destroy();
            shutdown_certmgmt();
            cmt_cleanup_enroll_lst(1);
            Control::CResourceManager::Destroy();
            m_bSecurity = false;
        }
        if (m_bPoster) {
            Utils::CAsyncConnector::SetEventSink(nullptr);
            m_bPoster = false;
        }
    }

private:
    bool Failed(const char* step)
    {
        failure = step;
        return false;
    }
    // The security manager rebuilds its context on "load_certs_done"; true once it has.
    static bool Reload()
    {
        SSL_CTX* before = Context();
        Msg::CNetworkStatusEvent loaded;
        loaded.type = L"load_certs_done";
        CCoreMsgManager::Instance()->PutMessage(&loaded, 0);
        for (int i = 0; i < 100; ++i) {
            if (Context() != before)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The context in use now, compared by address only.
    static SSL_CTX* Context()
    {
        SSL_CTX* context = SecurityUtils::CSecureNetIf::AcquireContext();
        SSL_CTX_free(context);
        return context;
    }

    bool m_bPoster = false;
    bool m_bSecurity = false;
};

} // namespace TestSupport
