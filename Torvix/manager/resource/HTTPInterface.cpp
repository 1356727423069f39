/*
 * Performs HTTP and HTTPS requests through libcurl and returns status, headers and a body, as
 * decoded text or raw bytes. The FetchURL and PostURL helpers fill in a method and end in the
 * virtual RequestURL, which CBasicHTTPInterface implements with one curl handle kept between
 * exchanges. During a transfer, callbacks collect headers and body in a structure on the stack;
 * the headers are parsed after success. A mutex per object lets one exchange at a time use the
 * handle. An HTTP error status still counts as eHTTP_OK, so callers have to look at the status
 * code too.
 */
#include "manager/resource/HTTPInterface.h"

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"

namespace {

int LogCategory()
{
    // The name is looked up once, on the first call, and the number kept for the life of the
    // program.
    static const int category = Utils::CLogger::CategoryStringToEnum(L"HTTP");
    return category;
}

bool EqualsNoCase(const Utils::CStringW& a, const Utils::CStringW& b)
{
    // Works on copies because MakeUpper changes its string. HTTP header names are compared without
    // regard to case.
    Utils::CStringW x(a), y(b);
    x.MakeUpper();
    y.MakeUpper();
    return x == y;
}

// The characters up to 255 as bytes, the others dropped: what the library takes for URLs and headers.
std::string SingleByte(const Utils::CStringW& text)
{
    // Zeros are dropped as well, since they would end the text early once it is passed as a C
    // string. U+00E9 becomes the byte E9, while U+20AC disappears.
    std::string out;
    out.reserve(static_cast<size_t>(text.GetLength()));
    for (int i = 0; i < text.GetLength(); ++i) {
        unsigned int c = static_cast<unsigned int>(text.GetAt(i));
        if (c != 0 && c <= 255)
            out.push_back(static_cast<char>(c));
    }
    return out;
}

Utils::CStringW DecodeBody(const CHTTPDataBuffer& buffer)
{
    if (buffer.m_pData == nullptr || buffer.m_nLength == 0)
        return Utils::CStringW();
    return Utils::UTF8ToUnicode(reinterpret_cast<const char*>(buffer.m_pData), static_cast<int>(buffer.m_nLength));
}

// Null selects the curl implementation. Atomic, so it can be set while other threads create
// interfaces.
std::atomic<HTTPInterfaceFactory> g_Factory{nullptr};

} // namespace

void CHTTPHeaderInfo::Clear()
{
    m_nStatusCode = 0;
    m_nRetryAfter = -1;
    m_sStatusText.Empty();
    m_headers.RemoveAll();
}

// Gives the first match, so of a header sent several times GetHeader shows just the first value;
// the rest are reached through m_headers.
int CHTTPHeaderInfo::FindHeader(const Utils::CStringW& name) const
{
    for (unsigned int i = 0; i < m_headers.GetSize(); ++i) {
        if (EqualsNoCase(m_headers[i].m_sName, name))
            return static_cast<int>(i);
    }
    return -1;
}

bool CHTTPHeaderInfo::GetHeader(const wchar_t* name, Utils::CStringW& value) const
{
    // Emptied first, so after false the caller's earlier text is gone. A header that is present
    // with an empty value gives true.
    value.Empty();
    int index = FindHeader(name);
    if (index < 0)
        return false;
    value = m_headers[static_cast<unsigned int>(index)].m_sValue;
    return true;
}

void CHTTPHeaderInfo::SetHeader(const wchar_t* name, const Utils::CStringW& value)
{
    // Replaces the first match, whose stored spelling of the name stays, and appends otherwise.
    int index = FindHeader(name);
    if (index >= 0) {
        m_headers[static_cast<unsigned int>(index)].m_sValue = value;
        return;
    }
    CHTTPHeader header;
    header.m_sName = name;
    header.m_sValue = value;
    m_headers.Add(header);
}

void CHTTPDataBuffer::Release()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}

// Drops the old contents and reserves one byte more than asked, for the closing zero that
// AppendData writes. Returns the capacity, 101 for a size of 100, or 0 on failure; the length
// stays 0.
int CHTTPDataBuffer::SetSize(unsigned int size)
{
    Release();
    // Adding one to this size would wrap to zero.
    if (size == UINT32_MAX)
        return 0;
    m_pData = static_cast<unsigned char*>(std::malloc(size + 1u));
    if (m_pData == nullptr)
        return 0;
    m_nCapacity = size + 1u;
    return static_cast<int>(m_nCapacity);
}

// Keeps a zero byte behind the data that m_nLength does not count. Returns the length appended, or
// 0 with the old contents untouched.
int CHTTPDataBuffer::AppendData(const unsigned char* data, unsigned int length)
{
    if (length == 0 || data == nullptr)
        return 0;
    // Keeps the sum below from wrapping. With 10 bytes held, the longest accepted piece is
    // UINT32_MAX - 11, which makes needed exactly UINT32_MAX.
    if (length >= UINT32_MAX - m_nLength)
        return 0;
    unsigned int needed = m_nLength + length + 1u;
    if (m_pData == nullptr || m_nCapacity < needed) {
        // The result is held apart from m_pData because a failed realloc leaves the old block
        // allocated and still owned by the buffer.
        auto* grown = static_cast<unsigned char*>(std::realloc(m_pData, needed));
        if (grown == nullptr)
            return 0;
        m_pData = grown;
        m_nCapacity = needed;
    }
    std::memcpy(m_pData + m_nLength, data, length);
    m_nLength += length;
    m_pData[m_nLength] = 0;
    return static_cast<int>(length);
}

void CHTTPMessage::Clear()
{
    m_sAction.Empty();
    m_sData.Empty();
    m_headerInfo.Clear();
}

void CHTTPResponse::Clear()
{
    // Leaves m_nMaxContentLength alone; RequestURL relies on this, as it clears the response
    // before it reads the caller's limit.
    m_dataBuffer.Release();
    CHTTPMessage::Clear();
}

// An empty result may mean a failed transfer, a status outside 200 to 299, or an empty body.
// Callers who must tell these apart need the overload with a response.
Utils::CStringW IBaseHTTPInterface::FetchURL(Utils::CStringW url)
{
    CHTTPRequest request(false, false);
    request.m_sAction = L"GET";
    CHTTPResponse response;
    if (RequestURL(url, request, response) != eHTTP_OK)
        return Utils::CStringW();
    const int status = response.GetResponseCode();
    if (status < 200 || status > 299) {
        Utils::CLogger::Instance().Error(LogCategory(), L"FetchURL():status %d for URL=%ls\n", status,
                                         static_cast<const wchar_t*>(url));
        return Utils::CStringW();
    }
    return response.m_sData;
}

etHTTP_RESULT IBaseHTTPInterface::FetchURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response)
{
    // The request is passed by value, so filling in the default does not reach the caller's
    // object.
    if (request.m_sAction.IsEmpty())
        request.m_sAction = L"GET";
    return RequestURL(url, request, response);
}

etHTTP_RESULT IBaseHTTPInterface::PostURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response)
{
    // Set before FetchURL, which would otherwise default to GET. An action the caller chose, such
    // as PUT, is kept.
    if (request.m_sAction.IsEmpty())
        request.m_sAction = L"POST";
    return FetchURL(url, request, response);
}

etHTTP_RESULT IBaseHTTPInterface::RequestURL(const Utils::CStringW&, const CHTTPRequest&, CHTTPResponse& response)
{
    // Cleared even here, so no data from an earlier exchange is mistaken for an answer.
    response.Clear();
    return eHTTP_NOT_IMPLEMENTED;
}

// The handle is made by the first request and kept so that curl can reuse its connections; a
// failed transfer or CloseConnection discards it. The lock is held for a whole exchange.
struct CBasicHTTPInterface::SState {
    std::mutex lock;
    CURL* handle = nullptr;
};

namespace {

// What the callbacks of one exchange share; lives on the stack of RequestURL.
struct SExchange {
    CHTTPResponse* response;
    std::string headers;
    unsigned long long limit;
    // Records that WriteBody stopped the transfer over its size, which curl's own result code
    // would not tell.
    bool tooLarge = false;
};

// Curl takes a return value other than the number of bytes offered as an error and aborts. With a
// limit of 1000, 900 bytes held and 200 arriving, the whole piece is refused and the body stays at
// 900.
size_t WriteBody(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<SExchange*>(user);
    size_t bytes = size * count;
    CHTTPDataBuffer& body = exchange->response->m_dataBuffer;
    // Summed in 64 bits so that it cannot wrap. This check also covers answers that announce no
    // length, which CURLOPT_MAXFILESIZE_LARGE cannot stop beforehand.
    if (static_cast<unsigned long long>(body.m_nLength) + bytes > exchange->limit) {
        exchange->tooLarge = true;
        return 0;
    }
    // Here 0 equals the number of bytes offered, so it does not abort the transfer.
    if (bytes == 0)
        return 0;
    return body.AppendData(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(bytes)) ==
                   static_cast<int>(bytes)
               ? bytes
               : 0;
}

size_t CollectHeader(char* data, size_t size, size_t count, void* user)
{
    auto* exchange = static_cast<SExchange*>(user);
    size_t bytes = size * count;
    // Header lines of every response of the exchange; bounded like the body.
    if (exchange->headers.size() + bytes > 256 * 1024)
        return 0;
    exchange->headers.append(data, bytes);
    return bytes;
}

// The status line and headers of the last response of the exchange (after redirects and 1xx).
void ParseHeaders(const std::string& raw, CHTTPHeaderInfo& info)
{
    info.Clear();
    // Redirects and interim answers leave several header blocks in the text, so the search runs
    // from the end.
    size_t start = raw.rfind("HTTP/");
    if (start == std::string::npos)
        return;
    size_t pos = start;
    bool first = true;
    while (pos < raw.size()) {
        size_t end = raw.find("\r\n", pos);
        if (end == std::string::npos)
            end = raw.size();
        std::string line = raw.substr(pos, end - pos);
        pos = end + 2;
        // Skipped rather than taken as the end, so trailer fields that arrive after the body are
        // collected as well.
        if (line.empty())
            continue;
        if (first) {
            first = false;
            // "HTTP/1.1 404 Not Found" gives 404 and "Not Found". With no second blank, as in
            // "HTTP/2 200", the code is read and the text stays empty.
            size_t a = line.find(' ');
            size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
            if (a != std::string::npos) {
                std::string code = line.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
                info.m_nStatusCode = std::atoi(code.c_str());
                if (b != std::string::npos)
                    info.m_sStatusText = Utils::UTF8ToUnicode(line.c_str() + b + 1);
            }
            continue;
        }
        // Splits at the first colon, so the value of "Host: a:80" is "a:80". Lines without a colon
        // are ignored.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            size_t i = 0, j = s.size();
            // The cast matters where char is signed: bytes from 128 up would otherwise be negative
            // and be trimmed too.
            while (i < j && static_cast<unsigned char>(s[i]) < 33)
                ++i;
            while (j > i && static_cast<unsigned char>(s[j - 1]) < 33)
                --j;
            return s.substr(i, j - i);
        };
        CHTTPHeader header;
        header.m_sName = Utils::UTF8ToUnicode(trim(line.substr(0, colon)).c_str());
        header.m_sValue = Utils::UTF8ToUnicode(trim(line.substr(colon + 1)).c_str());
        info.m_headers.Add(header);
    }
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    // The prefix must be given in lower case, as only the text is lowered.
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Adds the certificate store's trusted certificates to the library's own roots.
CURLcode AddTrustedCertificates(CURL*, void* context, void*)
{
    SecurityUtils::ICertificateSource* source = SecurityUtils::CSecurityUtils::GetCertificateSource();
    // Success without a source lets the connection go on with the library's own roots.
    if (source == nullptr)
        return CURLE_OK;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(context));
    STACK_OF(X509)* trusted = source->GetTrustedCerts();
    for (int i = 0; store != nullptr && trusted != nullptr && i < sk_X509_num(trusted); ++i)
        X509_STORE_add_cert(store, sk_X509_value(trusted, i));
    // The list is owned here. The store holds its own references to the certificates it took, so
    // they outlive this call.
    sk_X509_pop_free(trusted, X509_free);
    return CURLE_OK;
}

void GlobalInit()
{
    // The mutex in SState belongs to one object, so first requests on two objects could meet here;
    // call_once makes one wait until the other has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CBasicHTTPInterface::CBasicHTTPInterface() : m_pState(std::make_unique<SState>()) {}

CBasicHTTPInterface::~CBasicHTTPInterface() { CloseConnection(); }

int CBasicHTTPInterface::CloseConnection()
{
    // Waits for a running exchange, which holds the same lock. A later request simply makes a new
    // handle.
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->handle != nullptr) {
        curl_easy_cleanup(m_pState->handle);
        m_pState->handle = nullptr;
    }
    return 0;
}

// Codes without a row, such as CURLE_WRITE_ERROR or CURLE_TOO_MANY_REDIRECTS, become eHTTP_FAILED.
etHTTP_RESULT CBasicHTTPInterface::MapLibraryCode(int code)
{
    switch (code) {
    case CURLE_OK: return eHTTP_OK;
    case CURLE_UNSUPPORTED_PROTOCOL: return eHTTP_UNSUPPORTED_PROTOCOL;
    case CURLE_URL_MALFORMAT: return eHTTP_BAD_URL;
    case CURLE_COULDNT_RESOLVE_PROXY: return eHTTP_PROXY_NOT_RESOLVED;
    case CURLE_COULDNT_RESOLVE_HOST: return eHTTP_HOST_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return eHTTP_CONNECT_FAILED;
    case CURLE_PARTIAL_FILE: return eHTTP_PARTIAL_FILE;
    case CURLE_HTTP_RETURNED_ERROR: return eHTTP_ERROR_RESPONSE;
    case CURLE_OUT_OF_MEMORY: return eHTTP_OUT_OF_MEMORY;
    case CURLE_OPERATION_TIMEDOUT: return eHTTP_TIMEOUT;
    case CURLE_SSL_CONNECT_ERROR: return eHTTP_TLS_CONNECT_ERROR;
    case CURLE_ABORTED_BY_CALLBACK: return eHTTP_CANCELLED;
    case CURLE_PEER_FAILED_VERIFICATION: return eHTTP_PEER_VERIFICATION_FAILED;
    case CURLE_GOT_NOTHING: return eHTTP_EMPTY_REPLY;
    case CURLE_SEND_ERROR: return eHTTP_SEND_ERROR;
    case CURLE_RECV_ERROR: return eHTTP_RECEIVE_ERROR;
    case CURLE_SSL_CERTPROBLEM: return eHTTP_TLS_CERT_PROBLEM;
    case CURLE_LOGIN_DENIED: return eHTTP_LOGIN_DENIED;
    default: return eHTTP_FAILED;
    }
}

etHTTP_RESULT CBasicHTTPInterface::RequestURL(const Utils::CStringW& url, const CHTTPRequest& request,
                                              CHTTPResponse& response)
{
    // Held to the end, so requests on one object run one after another; parallel transfers need
    // separate objects.
    std::lock_guard<std::mutex> guard(m_pState->lock);
    response.Clear();
    GlobalInit();
    if (m_pState->handle == nullptr)
        m_pState->handle = curl_easy_init();
    CURL* curl = m_pState->handle;
    if (curl == nullptr) {
        Utils::CLogger::Instance().Error(LogCategory(), L"RequestURL():Could not allocate handle from curl library!\n");
        return eHTTP_FAILED;
    }
    // Options are set afresh for every exchange, so nothing of an earlier one carries over.
    curl_easy_reset(curl);

    // The smaller limit wins: 1000000 here and 5000 in the response give 5000. A response limit of
    // zero or less leaves the interface's own in force.
    unsigned long long limit = m_nMaxResponseBytes;
    if (response.m_nMaxContentLength > 0 && static_cast<unsigned long long>(response.m_nMaxContentLength) < limit)
        limit = static_cast<unsigned long long>(response.m_nMaxContentLength);
    SExchange exchange{&response, std::string(), limit};

    const std::string target = SingleByte(url);
    const std::string method = SingleByte(request.m_sAction);
    // A request with data takes the POST path whatever its action. For PUT, the custom request set
    // further down replaces the verb and the body stays.
    const bool post = method == "POST" || !request.m_sData.IsEmpty();
    Utils::CStringA body = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(request.m_sData));
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_slist* headers = nullptr;
    bool headersOk = true;
    for (unsigned int i = 0; i < request.m_headerInfo.m_headers.GetSize() && headersOk; ++i) {
        const CHTTPHeader& h = request.m_headerInfo.m_headers[i];
        std::string line = SingleByte(h.m_sName) + ": " + SingleByte(h.m_sValue);
        // A failed append returns null and leaves the old list intact, so the result is checked
        // before it replaces headers; otherwise the list could no longer be freed.
        curl_slist* grown = curl_slist_append(headers, line.c_str());
        headersOk = grown != nullptr;
        if (grown != nullptr)
            headers = grown;
    }
    if (!headersOk) {
        curl_slist_free_all(headers);
        Utils::CLogger::Instance().Error(LogCategory(), L"RequestURL():Could not allocate header list!\n");
        return eHTTP_FAILED;
    }

    curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
    // Other schemes, such as file, end in eHTTP_UNSUPPORTED_PROTOCOL.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Once a request is https, no redirect may take it to clear text.
    const bool secure = StartsWithNoCase(target, "https:");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, AddTrustedCertificates);
    // With no redirects allowed, a 3xx answer is returned to the caller as it came.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, m_nMaxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, static_cast<long>(m_nMaxRedirects));
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // Must precede CURLOPT_COPYPOSTFIELDS, which copies this many bytes; without it curl would
        // measure the body up to its first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.GetLength()));
        // An empty string rather than null, because null makes curl ask a read callback for the
        // body.
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body.GetLength() > 0 ? static_cast<const char*>(body) : "");
    } else if (method == "HEAD") {
        // Tells curl not to expect a body; merely renaming the verb to HEAD would leave it waiting
        // for one.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Changes only the verb: DELETE without data goes out along the GET path set above.
    if (!method.empty() && method != "GET" && method != "POST" && method != "HEAD")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
    // Refuses an answer whose announced length exceeds the limit before its body is read.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    // Times are in seconds; zero leaves curl's own default in place.
    if (m_nConnectionTimeout > 0)
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_nConnectionTimeout));
    if (m_nTransferTimeout > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_nTransferTimeout));
    // Curl needs both values. With 100 and 30, a transfer slower than 100 bytes a second for 30
    // seconds ends as eHTTP_TIMEOUT.
    if (m_nLowSpeedSeconds > 0 && m_nLowSpeedBytesPerSecond > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_nLowSpeedBytesPerSecond));
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_nLowSpeedSeconds));
    }
    // Signals cannot be used for time-outs in a program with many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    CURLcode code = curl_easy_perform(curl);
    // The list had to live until the transfer was over. The handle still holds its address, but
    // the reset at the next request clears that before any use.
    curl_slist_free_all(headers);
    // errorText is on this stack frame while the handle lives on, so the handle must let go of it.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        etHTTP_RESULT result = MapLibraryCode(code);
        // Both ways of exceeding the size limit give the same result.
        if (exchange.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result = eHTTP_FAILED;
        Utils::CStringW urlText(url);
        Utils::CStringW error = Utils::ConvertToUnicode(errorText[0] != 0 ? errorText : curl_easy_strerror(code));
        Utils::CLogger::Instance().Error(LogCategory(), L"RequestURL():curl_easy_perform error rc=%d\nURL=%ls\nERROR=%ls \n",
                                         static_cast<int>(code), static_cast<const wchar_t*>(urlText),
                                         static_cast<const wchar_t*>(error));
        // After a failure the next request starts with a new handle and connection. The response
        // may hold part of a body, but its headers are not filled in.
        curl_easy_cleanup(curl);
        m_pState->handle = nullptr;
        return result;
    }
    ParseHeaders(exchange.headers, response.m_headerInfo);
    long status = 0;
    // The code curl reports takes precedence over the one parsed from the status line.
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
        response.m_headerInfo.m_nStatusCode = static_cast<int>(status);
    // Text requests get m_sData and lose the raw bytes; binary ones keep them in m_dataBuffer,
    // with m_sData empty.
    if (!request.m_bBinaryData) {
        response.m_sData = DecodeBody(response.m_dataBuffer);
        response.m_dataBuffer.Release();
    }
    return eHTTP_OK;
}

// Affects later CreateHTTPInterface calls; existing interfaces stay as they are. Null brings back
// the curl implementation.
void SetHTTPInterfaceFactory(HTTPInterfaceFactory factory) { g_Factory.store(factory); }

std::unique_ptr<IBaseHTTPInterface> CreateHTTPInterface()
{
    HTTPInterfaceFactory factory = g_Factory.load();
    if (factory != nullptr)
        return factory();
    return std::make_unique<CBasicHTTPInterface>();
}
