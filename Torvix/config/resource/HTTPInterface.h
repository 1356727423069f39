#pragma once
// The HTTP client as the resource code sees it: the request and response records, the client
// interface with its common preparation (default method, Accept-Language, the conditional GET), and
// the factory hook through which the transport above this library (CHTTPInterface over libcurl) is
// installed. The records, the interface and the cache's interface stay here so that this library
// never needs a library above it.

#include <atomic>
#include <memory>
#include <string>

#include "core/Array.h"
#include "core/DateTime.h"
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

// Server authentication; any other value counts as eHTTP_AUTH_ANY.
enum etHTTP_AUTH_METHOD { eHTTP_AUTH_ANY = 0, eHTTP_AUTH_BASIC = 1, eHTTP_AUTH_DIGEST = 2 };
// Proxy authentication; any other value counts as ePROXY_AUTH_BASIC.
enum etPROXY_AUTH_METHOD { ePROXY_AUTH_BASIC = 0, ePROXY_AUTH_NTLM = 1 };
// Which credential pair is sent; any other value sends none.
enum etAUTHENTICATION_TYPE { eAUTH_SERVER = 1, eAUTH_PROXY = 2 };

extern const wchar_t* const ACCEPT_LANGUAGE_HEADER;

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
    CHTTPHeaderInfo() = default;
    CHTTPHeaderInfo(const CHTTPHeaderInfo& other);
    CHTTPHeaderInfo& operator=(const CHTTPHeaderInfo& other);
    virtual ~CHTTPHeaderInfo() = default;
    // Replaces the block by the last response in a raw header text (all the header lines of an
    // exchange: interim answers and redirects come first).
    void Parse(Utils::CStringW raw);
    // As Parse on the block decoded from UTF-8. The status line and Retry-After are read at once;
    // the header lines of a plain ASCII block only when a header is first looked at. With
    // contentLength, the first Content-Length's number goes there (-1: none, or no plain number).
    void ParseUTF8(const char* raw, size_t length, int* contentLength = nullptr);
    void Clear();
    // Index of the first header of that name, compared without regard to case; -1 when none.
    int FindHeader(const Utils::CStringW& name) const;
    bool IsHeaderSet(const wchar_t* name) const { return FindHeader(name) >= 0; }
    bool GetHeader(const wchar_t* name, Utils::CStringW& value) const;
    // The header's integer value, -1 when absent or not a plain number; whether it was found.
    bool GetHeader(const wchar_t* name, int& value) const;
    // The header's text parsed as a date (ISO 8601, else HTTP date); whether it was found.
    bool GetHeader(const wchar_t* name, Utils::CDateTime& value) const;
    bool GetHeader(int index, CHTTPHeader& header) const;
    // The header at that index (0 to GetHeaderCount() - 1).
    const CHTTPHeader& HeaderAt(int index) const;
    int GetHeaderCount() const;
    // Replaces the first header of that name (keeping its spelling), or appends one.
    void SetHeader(const wchar_t* name, const Utils::CStringW& value);
    // Adds "Accept-Language" from the display language, unless the block has one.
    void SetAcceptLanguageHeader();
    // The tag for a display-language text; empty when there is none.
    static Utils::CStringW LanguageTag(const Utils::CStringW& language);

    int m_nStatusCode = 0;
    int m_nRetryAfter = -1;
    Utils::CStringW m_sStatusText;

private:
    // Reads the header lines still pending into m_headers, once, under the array's lock: a block
    // may be looked at from several threads.
    void ReadPending() const;

    mutable Utils::CArray<CHTTPHeader> m_headers;
    // The last response's lines of an ASCII block not yet read into m_headers.
    mutable std::string m_sPending;
    mutable std::atomic<bool> m_bPending{false};
};

// A heap block of body bytes, always one byte longer than its content, which ends in a zero byte.
class CHTTPDataBuffer {
public:
    CHTTPDataBuffer() = default;
    CHTTPDataBuffer(const CHTTPDataBuffer&) = delete;
    CHTTPDataBuffer& operator=(const CHTTPDataBuffer&) = delete;
    virtual ~CHTTPDataBuffer() { Release(); }

    void Release();
    // A fresh block of size + 1 bytes, empty; its capacity, or 0 when it could not be had.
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
    // binaryData keeps the response body as bytes in the response's buffer; useCache makes
    // FetchURL a conditional GET against the HTTP cache.
    CHTTPRequest(bool binaryData = false, bool useCache = false)
        : m_bBinaryData(binaryData), m_bUseCache(useCache)
    {
    }
    bool m_bBinaryData;
    bool m_bUseCache;
    Utils::CStringW m_sLocalPath;       // file that holds (or is to hold) the cached body
    Utils::CDateTime m_ifModifiedSince; // sent as If-Modified-Since when set
    Utils::CStringW m_sEntityTag;       // sent as If-None-Match when not empty
    // The body as UTF-8 bytes, sent in place of m_sData when not empty (a caller that has the
    // bytes already spares the wide copy and its conversion).
    std::string m_sUTF8Data;
};

class CHTTPResponse : public CHTTPMessage {
public:
    void Clear();
    int GetResponseCode() const { return m_headerInfo.m_nStatusCode; }
    CHTTPDataBuffer m_dataBuffer;
    // Largest body accepted; 0 or less: the client's own bound alone.
    int m_nMaxContentLength = 0;
};

// One entry of the HTTP cache: where a body was stored and the server's validators for it.
class CachedObject {
public:
    Utils::CStringW localPath;
    Utils::CStringW url;
    Utils::CStringW entityTag;
    Utils::CDateTime modifiedTime;
};

// What the conditional GET asks of the HTTP cache (CHTTPCache, above this library).
class IHTTPCache {
public:
    virtual ~IHTTPCache() = default;
    virtual bool GetObject(CachedObject& entry) = 0;
    virtual void AddObject(const CachedObject& entry) = 0;
    virtual void RemoveObject(const CachedObject& entry) = 0;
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
    // One exchange with a copy of the request: an empty method becomes "GET", Accept-Language is
    // added, and with the request's cache flag the GET is made conditional on the HTTP cache.
    etHTTP_RESULT FetchURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response);
    // As FetchURL, with "POST" when the request names no method.
    etHTTP_RESULT PostURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response);
    // As PostURL on the caller's own request, which it completes in place (method, Accept-Language)
    // instead of copying it.
    etHTTP_RESULT PostRequest(const Utils::CStringW& url, CHTTPRequest& request, CHTTPResponse& response);

    virtual Utils::CStringW GetUserAgent() { return m_sUserAgent; }
    virtual void SetUserAgent(const Utils::CStringW& agent) { m_sUserAgent = agent; }
    virtual void GetAuthInfo(Utils::CStringW& user, Utils::CStringW& password);
    // Closes the connection first, so that new credentials start a fresh one.
    virtual void SetAuthInfo(Utils::CStringW user, Utils::CStringW password);
    virtual void SetProxyAuthInfo(Utils::CStringW user, Utils::CStringW password);
    virtual void GetProxyAuthInfo(Utils::CStringW& user, Utils::CStringW& password);
    virtual void SetProxyInfo(bool useProxy, Utils::CStringW proxy);
    // Seconds, applied from the next request when 1 or more.
    virtual void SetConnectionTimeout(int seconds) { m_nConnectionTimeout = seconds; }
    virtual void SetTransferTimeout(int seconds) { m_nTransferTimeout = seconds; }
    virtual etHTTP_AUTH_METHOD GetAuthMethod() { return m_authMethod; }
    virtual void SetAuthMethod(etHTTP_AUTH_METHOD method) { m_authMethod = method; }
    virtual etPROXY_AUTH_METHOD GetProxyAuthMethod() { return m_proxyAuthMethod; }
    virtual void SetProxyAuthMethod(etPROXY_AUTH_METHOD method) { m_proxyAuthMethod = method; }
    virtual void SetAuthenticationType(etAUTHENTICATION_TYPE type) { m_authenticationType = type; }
    virtual etAUTHENTICATION_TYPE GetAuthenticationType() { return m_authenticationType; }
    // Asks this client's running exchange to stop (eHTTP_CANCELLED at its next progress call);
    // asked while none runs, it stops nothing (each exchange starts with the request cleared).
    // Any thread may call it.
    virtual void CancelRequest(bool cancel) { m_bCancelRequest.store(cancel); }
    bool IsCancelRequested() const { return m_bCancelRequest.load(); }
    // Connections open on the first request.
    virtual int OpenConnection(Utils::CStringW, int) { return 0; }
    virtual int CloseConnection() { return 0; }
    // One exchange; the interface itself has no transport.
    virtual etHTTP_RESULT RequestURL(const Utils::CStringW& url, const CHTTPRequest& request,
                                     CHTTPResponse& response);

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

protected:
    // The cache of the conditional GET; none here, so such a request is fetched in full.
    virtual IHTTPCache* GetCache() { return nullptr; }
    // Takes the cancel request, if there is one (the transport's progress check).
    bool TakeCancelRequest() { return m_bCancelRequest.exchange(false); }

    Utils::CStringW m_sUserAgent;
    int m_nConnectionTimeout = kDefaultConnectionTimeoutSeconds;
    int m_nTransferTimeout = 0;
    etHTTP_AUTH_METHOD m_authMethod = eHTTP_AUTH_ANY;
    Utils::CStringW m_sUserName;
    Utils::CStringW m_sPassword;
    bool m_bUseProxy = false;
    Utils::CStringW m_sProxy;
    etPROXY_AUTH_METHOD m_proxyAuthMethod = ePROXY_AUTH_BASIC;
    Utils::CStringW m_sProxyUserName;
    Utils::CStringW m_sProxyPassword;
    etAUTHENTICATION_TYPE m_authenticationType = eAUTH_SERVER;
    // Each client's own: cancelling one exchange never stops another client's.
    std::atomic<bool> m_bCancelRequest{false};

    int m_nLowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
    int m_nLowSpeedSeconds = kDefaultLowSpeedSeconds;
    int m_nMaxRedirects = kDefaultMaxRedirects;
    unsigned int m_nMaxResponseBytes = kDefaultMaxResponseBytes;

private:
    // FetchURL on the caller's own copy of the request.
    etHTTP_RESULT Fetch(const Utils::CStringW& url, CHTTPRequest& request, CHTTPResponse& response);
    etHTTP_RESULT ConditionalGet(const Utils::CStringW& url, CHTTPRequest& request, CHTTPResponse& response,
                                 IHTTPCache& cache);
};

// The client the resource code and the certificate download create; the transport installs its
// factory (CHTTPInterface::Install). Without one the client has no transport.
typedef std::unique_ptr<IBaseHTTPInterface> (*HTTPInterfaceFactory)();
void SetHTTPInterfaceFactory(HTTPInterfaceFactory factory);
std::unique_ptr<IBaseHTTPInterface> CreateHTTPInterface();
