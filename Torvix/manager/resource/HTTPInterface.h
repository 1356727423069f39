#pragma once
// The HTTP client as the resource code sees it: request and response records, the client interface,
// and a small client over libcurl. A fuller client may replace the one CreateHTTPInterface() makes
// by installing its own factory; the records and the interface stay here so that this library never
// needs a library above it.

#include <memory>

#include "core/Array.h"
#include "core/StringW.h"

// Whether an exchange completed; a completed exchange is eHTTP_OK whatever its HTTP status.
enum etHTTP_RESULT {
    eHTTP_OK = 0,
    eHTTP_ERROR_RESPONSE = 1,
    eHTTP_TIMEOUT = 2,
    eHTTP_BAD_URL = 3,
    eHTTP_LOGIN_DENIED = 4,
    eHTTP_PROXY_NOT_RESOLVED = 5,
    eHTTP_HOST_NOT_RESOLVED = 6,
    eHTTP_CONNECT_FAILED = 7,
    eHTTP_UNSUPPORTED_PROTOCOL = 8,
    eHTTP_PARTIAL_FILE = 9,
    eHTTP_OUT_OF_MEMORY = 10,
    eHTTP_TLS_CONNECT_ERROR = 11,
    eHTTP_TLS_CERT_PROBLEM = 12,
    eHTTP_PEER_VERIFICATION_FAILED = 13,
    eHTTP_EMPTY_REPLY = 14,
    eHTTP_SEND_ERROR = 15,
    eHTTP_RECEIVE_ERROR = 16,
    eHTTP_FAILED = 17,
    eHTTP_NOT_IMPLEMENTED = 18,
    eHTTP_CANCELLED = 19
};

class CHTTPHeader {
public:
    Utils::CStringW m_sName;
    Utils::CStringW m_sValue;
    bool operator==(const CHTTPHeader& other) const
    {
        return m_sName == other.m_sName && m_sValue == other.m_sValue;
    }
};

// Status line and headers of a message.
class CHTTPHeaderInfo {
public:
    virtual ~CHTTPHeaderInfo() = default;
    void Clear();
    // Index of the first header of that name, compared without regard to case; -1 when none.
    int FindHeader(const Utils::CStringW& name) const;
    bool GetHeader(const wchar_t* name, Utils::CStringW& value) const;
    // Replaces the first header of that name, or appends one.
    void SetHeader(const wchar_t* name, const Utils::CStringW& value);
    int GetHeaderCount() const { return static_cast<int>(m_headers.GetSize()); }

    int m_nStatusCode = 0;
    int m_nRetryAfter = -1;
    Utils::CStringW m_sStatusText;
    Utils::CArray<CHTTPHeader> m_headers;
};

// A heap block of body bytes, always one byte longer than its content, which ends in a zero byte.
class CHTTPDataBuffer {
public:
    CHTTPDataBuffer() = default;
    CHTTPDataBuffer(const CHTTPDataBuffer&) = delete;
    CHTTPDataBuffer& operator=(const CHTTPDataBuffer&) = delete;
    virtual ~CHTTPDataBuffer() { Release(); }

    void Release();
    int SetSize(unsigned int size);
    // Appends the bytes and returns their count; 0 (nothing changed) when they do not fit in memory.
    int AppendData(const unsigned char* data, unsigned int length);

    unsigned char* m_pData = nullptr;
    unsigned int m_nLength = 0;
    unsigned int m_nCapacity = 0;
};

class CHTTPMessage {
public:
    virtual ~CHTTPMessage() = default;
    void Clear();
    Utils::CStringW m_sAction;
    Utils::CStringW m_sData;
    CHTTPHeaderInfo m_headerInfo;
};

class CHTTPRequest : public CHTTPMessage {
public:
    // binaryData keeps the response body as bytes in the response's buffer; useCache asks for the
    // client's conditional GET (a fuller client's feature; this one fetches unconditionally).
    CHTTPRequest(bool binaryData = false, bool useCache = false)
        : m_bBinaryData(binaryData), m_bUseCache(useCache)
    {
    }
    bool m_bBinaryData;
    bool m_bUseCache;
};

class CHTTPResponse : public CHTTPMessage {
public:
    void Clear();
    int GetResponseCode() const { return m_headerInfo.m_nStatusCode; }
    CHTTPDataBuffer m_dataBuffer;
    // Largest body accepted when the server announces its length; 0 or less: the client's bound.
    int m_nMaxContentLength = 0;
};

class IBaseHTTPInterface {
public:
    // Bounds that hold for every exchange of a client unless changed.
    static constexpr int kDefaultMaxRedirects = 5;
    static constexpr unsigned int kDefaultMaxResponseBytes = 16u * 1024u * 1024u;
    // A server that accepts and then never answers, or trickles, must not hold a fetch for ever.
    static constexpr int kDefaultConnectionTimeoutSeconds = 30;
    static constexpr int kDefaultLowSpeedBytesPerSecond = 1;
    static constexpr int kDefaultLowSpeedSeconds = 20;

    IBaseHTTPInterface() = default;
    IBaseHTTPInterface(const IBaseHTTPInterface&) = delete;
    IBaseHTTPInterface& operator=(const IBaseHTTPInterface&) = delete;
    virtual ~IBaseHTTPInterface() = default;

    // GET of the URL; the body decoded from UTF-8, empty when the exchange failed or its status
    // was outside 2xx (an error page is never handed over as the resource).
    virtual Utils::CStringW FetchURL(Utils::CStringW url);
    // One exchange with a copy of the request; an empty method becomes "GET".
    etHTTP_RESULT FetchURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response);
    // As FetchURL, with "POST" when the request names no method.
    etHTTP_RESULT PostURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response);

    // Seconds, applied from the next request when 1 or more.
    virtual void SetConnectionTimeout(int seconds) { m_nConnectionTimeout = seconds; }
    virtual void SetTransferTimeout(int seconds) { m_nTransferTimeout = seconds; }
    int GetConnectionTimeout() const { return m_nConnectionTimeout; }
    int GetTransferTimeout() const { return m_nTransferTimeout; }
    // An exchange slower than bytesPerSecond for seconds on end is given up (0 seconds: never).
    virtual void SetLowSpeedLimit(int bytesPerSecond, int seconds)
    {
        m_nLowSpeedBytesPerSecond = bytesPerSecond;
        m_nLowSpeedSeconds = seconds;
    }
    int GetLowSpeedBytesPerSecond() const { return m_nLowSpeedBytesPerSecond; }
    int GetLowSpeedSeconds() const { return m_nLowSpeedSeconds; }
    // Redirects followed per exchange (0: none); a longer chain fails the exchange.
    virtual void SetMaxRedirects(int count) { m_nMaxRedirects = count < 0 ? 0 : count; }
    // The largest body accepted, announced or not; a larger one fails the exchange.
    virtual void SetMaxResponseBytes(unsigned int bytes) { m_nMaxResponseBytes = bytes; }

    virtual int CloseConnection() { return 0; }
    // One exchange; the interface itself has no transport.
    virtual etHTTP_RESULT RequestURL(const Utils::CStringW& url, const CHTTPRequest& request,
                                     CHTTPResponse& response);

protected:
    int m_nConnectionTimeout = kDefaultConnectionTimeoutSeconds;
    int m_nTransferTimeout = 0;
    int m_nLowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
    int m_nLowSpeedSeconds = kDefaultLowSpeedSeconds;
    int m_nMaxRedirects = kDefaultMaxRedirects;
    unsigned int m_nMaxResponseBytes = kDefaultMaxResponseBytes;
};

// The least client over libcurl: http and https only, redirects and body size bounded, one handle
// per client reused between requests. Exchanges of one client are serialised. An https exchange is
// checked against the system's roots and, once a certificate source is installed, its trusted
// certificates; its redirects stay on https.
class CBasicHTTPInterface : public IBaseHTTPInterface {
public:
    CBasicHTTPInterface();
    ~CBasicHTTPInterface() override;
    int CloseConnection() override;
    etHTTP_RESULT RequestURL(const Utils::CStringW& url, const CHTTPRequest& request,
                             CHTTPResponse& response) override;
    static etHTTP_RESULT MapLibraryCode(int code);

private:
    struct SState;
    std::unique_ptr<SState> m_pState;
};

// The client the resource code creates for itself; a fuller implementation installs its factory.
typedef std::unique_ptr<IBaseHTTPInterface> (*HTTPInterfaceFactory)();
void SetHTTPInterfaceFactory(HTTPInterfaceFactory factory);
std::unique_ptr<IBaseHTTPInterface> CreateHTTPInterface();
