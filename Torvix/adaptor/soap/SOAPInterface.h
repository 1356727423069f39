#pragma once
// The SOAP 1.1 client: posts an operation's envelope to the service URL through the HTTP client,
// checks the answer's envelope, reads a SOAP fault into a result record and hands any other answer
// to the response message's reader.
//
// Two threads may enter one client (the profile-server update thread and the configuration
// manager's): exchanges and Init are serialised by the client's lock, and the client's own state
// changes only in Init. CancelCurrentRequest may come from any thread and does not wait.

#include <memory>

#include "adaptor/soap/SOAPMessage.h"
#include "core/Logger.h"
#include "core/StringA.h"
#include "core/SyncLock.h"
#include "config/resource/HTTPInterface.h"

enum etSOAP_RESULT {
    eSOAP_OK = 0,
    eSOAP_FAULT = 2,
    eSOAP_WSDL_ERROR = 3,
    eSOAP_BAD_RESPONSE = 4,
    eSOAP_NO_SERVICE_URL = 5,
    // The exchange failed (m_nHTTPResult says how), or it answered 404 with no envelope.
    eSOAP_HTTP_ERROR = 6
};

// The result record of a SOAP call.
class CSOAPResponseInfo {
public:
    Utils::CStringW m_sFaultCode;
    Utils::CStringW m_sFaultString;
    Utils::CStringW m_sFaultDetail;
    CHTTPMessage m_httpMessage; // status, reason phrase, Retry-After and headers of the answer
    etHTTP_RESULT m_nHTTPResult = eHTTP_OK;
};

class IBaseSOAPInterface {
public:
    IBaseSOAPInterface() = default;
    // Borrows the client.
    explicit IBaseSOAPInterface(IBaseHTTPInterface* http) : m_pHTTPInterface(http) {}
    IBaseSOAPInterface(const IBaseSOAPInterface&) = delete;
    IBaseSOAPInterface& operator=(const IBaseSOAPInterface&) = delete;
    virtual ~IBaseSOAPInterface();

    virtual Utils::CStringW GetDefaultNamespace() = 0;
    virtual etSOAP_RESULT Init(Utils::CStringW ns, Utils::CStringW serviceURL, Utils::CStringW user,
                               Utils::CStringW password) = 0;
    virtual etSOAP_RESULT Init(Utils::CStringW wsdlURL, Utils::CStringW user, Utils::CStringW password,
                               CSOAPResponseInfo* info) = 0;
    virtual etSOAP_RESULT Execute(CSOAPMessage& request, CSOAPMessage* response, CSOAPResponseInfo* info) = 0;
    virtual bool IsMethodSupported(Utils::CStringW name) = 0;
    virtual int CloseCurrentConnection() = 0;
    virtual void CancelCurrentRequest() = 0;

    void SetUserAgent(Utils::CStringW agent);
    // Affects the URLs of later Init calls only.
    void SetUseHTTPS(bool https) { m_bUseHTTPS = https; }
    void SetLogger(Utils::ILogAdaptor* logger) { m_pLogger = logger; }

protected:
    IBaseHTTPInterface* m_pHTTPInterface = nullptr;
    bool m_bOwnsHTTPInterface = false;
    bool m_bUseHTTPS = false;
    Utils::ILogAdaptor* m_pLogger = nullptr;
};

class CSOAPInterface : public IBaseSOAPInterface {
public:
    // What Execute gives the HTTP client: 60 s to connect, 600 s for the whole exchange.
    static constexpr int kExecuteConnectTimeout = 60;
    static constexpr int kExecuteTransferTimeout = 600;
    // Fetches of the WSDL while the server answers 503.
    static constexpr int kMaxWSDLFetches = 10;

    // With its own CHTTPInterface.
    CSOAPInterface();
    // Borrowing the given client.
    explicit CSOAPInterface(IBaseHTTPInterface* http);
    ~CSOAPInterface() override = default;

    Utils::CStringW GetDefaultNamespace() override;
    etSOAP_RESULT Init(Utils::CStringW ns, Utils::CStringW serviceURL, Utils::CStringW user,
                       Utils::CStringW password) override;
    etSOAP_RESULT Init(Utils::CStringW wsdlURL, Utils::CStringW user, Utils::CStringW password,
                       CSOAPResponseInfo* info) override;
    etSOAP_RESULT Execute(CSOAPMessage& request, CSOAPMessage* response, CSOAPResponseInfo* info) override;
    bool IsMethodSupported(Utils::CStringW name) override;
    // Closes the HTTP client's connection; waits for a running exchange.
    int CloseCurrentConnection() override;
    // The running exchange ends with eHTTP_CANCELLED.
    void CancelCurrentRequest() override;

    // The time-outs Execute sets (seconds); tests lower them.
    void SetExecuteTimeouts(int connectSeconds, int transferSeconds);
    // The longest wait between WSDL fetches that a Retry-After may ask for (seconds).
    void SetMaxWSDLRetryWait(int seconds) { m_nMaxWSDLRetryWait = seconds; }
    Utils::CStringW GetServiceURL();
    IBaseHTTPInterface* GetHTTPInterface() { return m_pHTTPInterface; }

protected:
    etSOAP_RESULT ParseWSDL();
    void ProcessFault(XML::CMarkup& reader, CSOAPResponseInfo* info);
    void ProcessFaultDetail(XML::CMarkup& reader, CSOAPResponseInfo* info);

private:
    static constexpr int kNotFoundStatus = 404;

    void SetRequestHeaders();
    // The answer of a completed exchange read as an envelope (its body is released).
    etSOAP_RESULT ReadAnswer(CSOAPMessage& request, CSOAPMessage* response, CSOAPResponseInfo* info,
                             CHTTPResponse& answer);

    Utils::CStringW m_sServiceURL;
    Utils::CStringW m_sDefaultNamespace;
    Utils::CStringA m_sWSDL;
    int m_nConnectTimeout = kExecuteConnectTimeout;
    int m_nTransferTimeout = kExecuteTransferTimeout;
    int m_nMaxWSDLRetryWait = 100;
    // The headers of every request, made once; each request starts from a copy.
    CHTTPHeaderInfo m_requestHeaders;
    Utils::CSyncLock m_lock;
};
