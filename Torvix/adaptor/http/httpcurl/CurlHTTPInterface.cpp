/*
 * Runs HTTP exchanges over one libcurl easy handle that an object keeps between requests.
 * RequestURL gathers a request's settings in an SSetup and applies them through the option table
 * kRows; when the handle already holds the same configuration, it sets only the rows that point
 * into the current exchange. During the transfer, the callbacks of HTTPResponseData collect
 * headers and body, apply the size bounds and poll for a cancel. A failed transfer closes the
 * handle, so the next request begins with a new one. m_lock serialises the work on one object,
 * GlobalLock the library's process-wide start and end.
 */
#include "adaptor/http/httpcurl/CurlHTTPInterface.h"

#include <curl/curl.h>

#include <cstring>
#include <cwctype>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "adaptor/http/HTTPCache.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/security/SecureNetIf.h"
#include "core/security/ServerName.h"

// Shared by all objects of the class: set when RequestURL starts the library, cleared when
// Terminate ends it, both under GlobalLock.
std::atomic<bool> CHTTPInterface::m_bCurlInit{false};

namespace {

int LogCategory()
{
    // The name is looked up once, on the first call, and the number is kept for all later log
    // lines.
    static const int category = Utils::CLogger::CategoryStringToEnum(L"HTTP");
    return category;
}

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

std::mutex& GlobalLock()
{
    // Local to the function, so it is constructed on first use and does not depend on the order in
    // which static objects of different files are built.
    static std::mutex lock;
    return lock;
}

// The characters up to 255 as bytes, the others dropped: what the library takes for URLs and headers.
// Narrowed straight into the result: every request narrows several of these.
void AppendSingleByte(std::string& bytes, const Utils::CStringW& text)
{
    const wchar_t* wide = static_cast<const wchar_t*>(text);
    int left = text.GetLength();
    // Narrowed a piece at a time on the stack, appended once per piece.
    char piece[256];
    // Set at the first zero character, which ends the text even when its length says more. The
    // header lines built in RequestURL rely on this, since they use a zero byte as separator.
    bool ended = false;
    while (left > 0 && !ended) {
        size_t n = 0;
        // At most one buffer per round: a text of 300 characters is appended as 256 and then 44.
        const int take = left < static_cast<int>(sizeof(piece)) ? left : static_cast<int>(sizeof(piece));
        for (int i = 0; i < take && !ended; ++i) {
            ended = wide[i] == 0;
            // The unsigned cast also drops negative values where wchar_t is signed. A dropped
            // character leaves no gap: "a", the euro sign and "b" come out as "ab".
            if (!ended && static_cast<unsigned int>(wide[i]) <= 0xFFu)
                piece[n++] = static_cast<char>(wide[i]);
        }
        bytes.append(piece, n);
        wide += take;
        left -= take;
    }
}

std::string SingleByte(const Utils::CStringW& text)
{
    std::string bytes;
    AppendSingleByte(bytes, text);
    return bytes;
}

// A header name compared as the header block compares names, without a copy of either.
bool NameEquals(const Utils::CStringW& name, std::wstring_view other)
{
    // Different lengths cannot be equal; the test also keeps GetAt within the name in the loop
    // below.
    if (static_cast<size_t>(name.GetLength()) != other.size())
        return false;
    for (size_t i = 0; i < other.size(); ++i) {
        const wchar_t x = name.GetAt(static_cast<int>(i)), y = other[i];
        // Equal characters skip the case conversion, which is the usual case for a name written in
        // its common form.
        if (x != y && std::towupper(static_cast<wint_t>(x)) != std::towupper(static_cast<wint_t>(y)))
            return false;
    }
    return true;
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    for (size_t i = 0; prefix[i] != '\0'; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// Header lines of every response of an exchange are kept; bounded like a body.
constexpr unsigned int kMaxHeaderBytes = 256 * 1024;
// A starting size only; the buffer may grow past it up to kMaxHeaderBytes.
constexpr unsigned int kHeaderBufferStart = 1024;

} // namespace

// What the callbacks of one exchange share; lives on the stack of RequestURL.
struct HTTPResponseData {
    CHTTPResponse* m_pResponse;
    // Raw header lines as they arrive; ParseHeaders turns them into the response's header fields.
    CHTTPDataBuffer m_headerBuffer;
    CHTTPInterface* m_pClient;
    // The most body bytes accepted, worked out in RequestURL from the client's and the response's
    // own limits.
    unsigned long long m_nLimit;
    // The library reports a callback's refusal only as a general error code, so the reason is kept
    // in these two flags and read after curl_easy_perform.
    bool m_bTooLarge = false;
    bool m_bCancelled = false;

    static size_t WriteCallback(char* data, size_t size, size_t count, void* user);
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* user);
    static int ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    // May be called more than once, since it parses everything collected so far. The content
    // length is handed back only to a caller that passes a place for it.
    void ParseHeaders(int* contentLength = nullptr)
    {
        m_pResponse->m_headerInfo.ParseUTF8(reinterpret_cast<const char*>(m_headerBuffer.m_pData), m_headerBuffer.m_nLength,
                                            contentLength);
    }
};

// libcurl hands over the body piece by piece and takes a return other than the piece's size as a
// failure that ends the transfer. The whole piece is either kept or refused, so nothing is ever
// cut silently.
size_t HTTPResponseData::WriteCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HTTPResponseData*>(user);
    const size_t bytes = size * count;
    CHTTPDataBuffer& body = self->m_pResponse->m_dataBuffer;
    // No buffer yet means that no body byte has been stored. By this time the header lines have
    // arrived, so the announced length can be read.
    if (body.m_pData == nullptr) {
        // First piece: an announced length beyond the bound ends the exchange before any byte is
        // kept; one within it is allocated at once.
        int announced = -1;
        self->ParseHeaders(&announced);
        // Without a usable length, as in a chunked answer, the value is not above 0; the buffer
        // then grows as pieces come in, and the test below alone holds the bound.
        if (announced > 0) {
            if (static_cast<unsigned long long>(announced) > self->m_nLimit) {
                self->m_bTooLarge = true;
                return 0;
            }
            body.SetSize(static_cast<unsigned int>(announced));
        }
    }
    // Announced or not, no body grows past the bound.
    if (static_cast<unsigned long long>(body.m_nLength) + bytes > self->m_nLimit) {
        // With a limit of 1000 and 900 bytes held, a piece of 200 is refused as a whole. The flag
        // makes RequestURL report eHTTP_FAILED.
        self->m_bTooLarge = true;
        return 0;
    }
    // An empty piece is no error: the 0 returned equals its size, so the transfer goes on.
    if (bytes == 0)
        return 0;
    return body.AppendData(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(bytes)) ==
                   static_cast<int>(bytes)
               ? bytes
               : 0;
}

// Called for each header line, and the lines of redirects and authentication rounds add up in the
// same buffer. A line that would pass kMaxHeaderBytes returns 0, which the library takes as a
// failure and ends the transfer.
size_t HTTPResponseData::HeaderCallback(char* data, size_t size, size_t count, void* user)
{
    auto* self = static_cast<HTTPResponseData*>(user);
    const size_t bytes = size * count;
    if (self->m_headerBuffer.m_nLength + bytes > kMaxHeaderBytes)
        return 0;
    if (bytes == 0)
        return 0;
    return self->m_headerBuffer.AppendData(reinterpret_cast<const unsigned char*>(data),
                                           static_cast<unsigned int>(bytes)) == static_cast<int>(bytes)
               ? bytes
               : 0;
}

// libcurl calls this regularly during a transfer, also while no data moves, as long as
// CURLOPT_NOPROGRESS is 0. A return other than 0 aborts the transfer; the flag then tells
// RequestURL that it was a cancel.
int HTTPResponseData::ProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* self = static_cast<HTTPResponseData*>(user);
    if (self->m_pClient->TakeCancelRequest()) {
        self->m_bCancelled = true;
        return 1;
    }
    return 0;
}

namespace {

// Everything one request sets on the handle, worked out before any option is set.
struct SSetup {
    // The strings are owned here and the rows pass their c_str(), so the object must stay in place
    // and unchanged while options are being set from it.
    std::string url;
    std::string method;
    bool post = false;
    bool head = false;
    bool secure = false;
    long ifModifiedSince = 0;
    // Not owned: the list belongs to m_pHeaderList of the client. It stays null when a configured
    // handle is reused, because the row that reads it is not run then.
    curl_slist* headers = nullptr;
    std::string convertedBody; // the wide body's bytes, when the request gave no UTF-8 body
    // Points into the request's UTF-8 data or into convertedBody. The library does not copy the
    // bytes, so both must live until the transfer ends.
    const char* body = "";
    size_t bodyLength = 0;
    HTTPResponseData* data = nullptr;
    std::string agent;
    int connectTimeout = 0;
    int transferTimeout = 0;
    int lowSpeedBytes = 0;
    int lowSpeedSeconds = 0;
    int maxRedirects = 0;
    etAUTHENTICATION_TYPE authType = eAUTH_SERVER;
    long authMask = CURLAUTH_ANY;
    std::string userPassword; // empty: no credentials sent
    const Utils::CStringW* userName = nullptr; // named by a failure's log line
    long proxyAuthMask = CURLAUTH_BASIC;
    std::string proxyUserPassword;
    const Utils::CStringW* proxyUserName = nullptr;
    bool useProxy = false;
    std::string proxy;
    char* errorBuffer = nullptr;
};

typedef bool (*Condition)(const SSetup&);
typedef CURLcode (*Apply)(CURL*, const SSetup&);

// What a failure log names beside its text.
enum etLogArgument { eARG_NONE, eARG_URL, eARG_AGENT, eARG_CONNECT, eARG_TRANSFER, eARG_ZERO, eARG_USER, eARG_PROXY_USER };

// One option: when decides whether it applies, apply sets it. The text in condition is only a
// description handed out by OptionRow and is never evaluated, so it has to be kept in step with
// when by hand. The failure text may hold one placeholder, and argument must name a value of the
// matching type.
struct SRow {
    int option;
    const wchar_t* condition;
    Condition when;
    Apply apply;
    const wchar_t* failure; // null: the library's answer is not looked at
    etLogArgument argument;
};

bool Always(const SSetup&) { return true; }
// This and the next two are exclusive, and exactly one holds for any request. A body wins over the
// method: a HEAD request that carries data is treated as a POST.
bool IsPost(const SSetup& s) { return s.post; }
bool IsHead(const SSetup& s) { return !s.post && s.head; }
bool IsGet(const SSetup& s) { return !s.post && !s.head; }
bool IsConditional(const SSetup& s) { return s.ifModifiedSince > 0; }
// An empty POST sets the size 0 but no body pointer.
bool HasBody(const SSetup& s) { return s.post && s.bodyLength > 0; }
bool HasConnectTimeout(const SSetup& s) { return s.connectTimeout > 0; }
bool HasTransferTimeout(const SSetup& s) { return s.transferTimeout > 0; }
// The library needs both the rate and the duration, so a limit with only one of them set is left
// out altogether.
bool HasLowSpeed(const SSetup& s) { return s.lowSpeedBytes > 0 && s.lowSpeedSeconds > 0; }
// Server and proxy credentials exclude each other, because both conditions look at the single
// authType.
bool ServerAuth(const SSetup& s) { return s.authType == eAUTH_SERVER; }
bool ServerCredentials(const SSetup& s) { return s.authType == eAUTH_SERVER && !s.userPassword.empty(); }
bool ProxyAuth(const SSetup& s) { return s.authType == eAUTH_PROXY; }
bool ProxyCredentials(const SSetup& s) { return s.authType == eAUTH_PROXY && !s.proxyUserPassword.empty(); }
bool UsesProxy(const SSetup& s) { return s.useProxy; }

// Switches one option on. The value is written as 1L because curl_easy_setopt is variadic and
// reads a long for such options; a plain int would be the wrong width where the two differ.
template <CURLoption O>
CURLcode SetOne(CURL* c, const SSetup&)
{
    return curl_easy_setopt(c, O, 1L);
}

// The options of one request, in the order they are set. A request whose configuration differs
// from the handle's sets them afresh on a reset handle, so nothing a condition set for an earlier
// request carries over.
const SRow kRows[] = {
    {CURLOPT_URL, L"always", Always, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_URL, s.url.c_str()); },
     L"RequestURL():Could not set option CURLOPT_URL with |%ls|!\n", eARG_URL},
    // Only the web's own schemes, and an https request's redirects stay on https.
    {CURLOPT_PROTOCOLS_STR, L"always", Always,
     [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"); }, nullptr, eARG_NONE},
    {CURLOPT_REDIR_PROTOCOLS_STR, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, s.secure ? "https" : "http,https"); },
     nullptr, eARG_NONE},
    {CURLOPT_FOLLOWLOCATION, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, s.maxRedirects > 0 ? 1L : 0L); },
     nullptr, eARG_NONE},
    {CURLOPT_MAXREDIRS, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(s.maxRedirects)); },
     nullptr, eARG_NONE},
    {CURLOPT_POST, L"POST", IsPost, SetOne<CURLOPT_POST>, L"RequestURL():Could not set option CURLOPT_POST!\n", eARG_NONE},
    {CURLOPT_POSTFIELDSIZE, L"POST", IsPost,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(s.bodyLength)); },
     nullptr, eARG_NONE},
    {CURLOPT_HEADER, L"not POST, method HEAD", IsHead, [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_HEADER, 0L); },
     L"RequestURL():Could not set option CURLOPT_HEADER!\n", eARG_NONE},
    {CURLOPT_NOBODY, L"not POST, method HEAD", IsHead, SetOne<CURLOPT_NOBODY>,
     L"RequestURL():Could not set option CURLOPT_NOBODY!\n", eARG_NONE},
    {CURLOPT_HTTPGET, L"otherwise", IsGet, SetOne<CURLOPT_HTTPGET>, L"RequestURL():Could not set option CURLOPT_HTTPGET!\n",
     eARG_NONE},
    {CURLOPT_CUSTOMREQUEST, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, s.method.empty() ? nullptr : s.method.c_str()); },
     nullptr, eARG_NONE},
    {CURLOPT_TIMECONDITION, L"If-Modified-Since set", IsConditional,
     [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_TIMECONDITION, static_cast<long>(CURL_TIMECOND_IFMODSINCE)); },
     nullptr, eARG_NONE},
    {CURLOPT_TIMEVALUE, L"If-Modified-Since set", IsConditional,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_TIMEVALUE, s.ifModifiedSince); }, nullptr, eARG_NONE},
    {CURLOPT_HTTPHEADER, L"always", Always, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_HTTPHEADER, s.headers); },
     L"RequestURL():Could not set option CURLOPT_HTTPHEADER!\n", eARG_NONE},
    {CURLOPT_POSTFIELDS, L"POST with a body", HasBody,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_POSTFIELDS, s.body); },
     L"RequestURL():Could not set option CURLOPT_POSTFIELDS!\n", eARG_NONE},
    {CURLOPT_WRITEFUNCTION, L"always", Always,
     [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, HTTPResponseData::WriteCallback); },
     L"RequestURL():Could not set option CURLOPT_WRITEFUNCTION!\n", eARG_NONE},
    {CURLOPT_HEADERFUNCTION, L"always", Always,
     [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HTTPResponseData::HeaderCallback); },
     L"RequestURL():Could not set option CURLOPT_HEADERFUNCTION!\n", eARG_NONE},
    {CURLOPT_WRITEDATA, L"always", Always, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_WRITEDATA, s.data); },
     L"RequestURL():Could not set option CURLOPT_WRITEDATA!\n", eARG_NONE},
    {CURLOPT_HEADERDATA, L"always", Always, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_HEADERDATA, s.data); },
     L"RequestURL():Could not set option CURLOPT_WRITEHEADER!\n", eARG_NONE},
    {CURLOPT_USERAGENT, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_USERAGENT, s.agent.c_str()); },
     L"RequestURL():Could not set option CURLOPT_USERAGENT with |%ls|!\n", eARG_AGENT},
    {CURLOPT_CONNECTTIMEOUT, L"above 0", HasConnectTimeout,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.connectTimeout)); },
     L"RequestURL():Could not set option CURLOPT_CONNECTTIMEOUT with |%d|!\n", eARG_CONNECT},
    {CURLOPT_TIMEOUT, L"above 0", HasTransferTimeout,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_TIMEOUT, static_cast<long>(s.transferTimeout)); },
     L"RequestURL():Could not set option CURLOPT_TIMEOUT with |%d|!\n", eARG_TRANSFER},
    {CURLOPT_LOW_SPEED_LIMIT, L"low-speed limit set", HasLowSpeed,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(s.lowSpeedBytes)); },
     nullptr, eARG_NONE},
    {CURLOPT_LOW_SPEED_TIME, L"low-speed limit set", HasLowSpeed,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(s.lowSpeedSeconds)); },
     nullptr, eARG_NONE},
    // Signal-based time-outs are unsafe with several threads; the threaded resolver keeps DNS
    // time-outs working without them.
    {CURLOPT_NOSIGNAL, L"always", Always, SetOne<CURLOPT_NOSIGNAL>,
     L"RequestURL():Could not set option CURLOPT_NOSIGNAL with |%d|!\n", eARG_ZERO},
    {CURLOPT_NOPROGRESS, L"always", Always, [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L); },
     L"RequestURL():Could not set option CURLOPT_NOPROGRESS with |%d|!\n", eARG_ZERO},
    {CURLOPT_XFERINFOFUNCTION, L"always", Always,
     [](CURL* c, const SSetup&) { return curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, HTTPResponseData::ProgressCallback); },
     L"RequestURL():Could not set option CURLOPT_PROGRESSFUNCTION with |%d|!\n", eARG_TRANSFER},
    {CURLOPT_XFERINFODATA, L"always", Always, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_XFERINFODATA, s.data); },
     nullptr, eARG_NONE},
    {CURLOPT_HTTPAUTH, L"server credentials", ServerAuth,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_HTTPAUTH, s.authMask); },
     L"RequestURL():Could not set option CURLOPT_HTTPAUTH!\n", eARG_NONE},
    {CURLOPT_USERPWD, L"server credentials, user name and password set", ServerCredentials,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_USERPWD, s.userPassword.c_str()); },
     L"RequestURL():Could not set option CURLOPT_USERPWD with |%ls|!\n", eARG_USER},
    {CURLOPT_PROXYAUTH, L"proxy credentials", ProxyAuth,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_PROXYAUTH, s.proxyAuthMask); },
     L"RequestURL():Could not set option CURLOPT_PROXYAUTH!\n", eARG_NONE},
    {CURLOPT_PROXYUSERPWD, L"proxy credentials, user name and password set", ProxyCredentials,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_PROXYUSERPWD, s.proxyUserPassword.c_str()); },
     L"RequestURL():Could not set option CURLOPT_PROXYUSERPWD with |%ls|!\n", eARG_PROXY_USER},
    {CURLOPT_PROXY, L"proxy in use", UsesProxy, [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_PROXY, s.proxy.c_str()); },
     L"RequestURL():Could not set option CURLOPT_PROXY!\n", eARG_NONE},
    {CURLOPT_ERRORBUFFER, L"always", Always,
     [](CURL* c, const SSetup& s) { return curl_easy_setopt(c, CURLOPT_ERRORBUFFER, s.errorBuffer); }, nullptr, eARG_NONE},
};

// Counted from the table itself, so a new row needs no change here.
constexpr int kRowCount = static_cast<int>(sizeof(kRows) / sizeof(kRows[0]));

// The options that point into one exchange (its body and buffers): set for every request, also
// on a handle kept configured.
bool PerExchange(int option)
{
    // A new row that hands the library a pointer into the stack frame of RequestURL must be added
    // here. Otherwise a reused handle would keep the pointer of the exchange before, whose frame
    // is gone.
    return option == CURLOPT_POSTFIELDSIZE || option == CURLOPT_POSTFIELDS || option == CURLOPT_WRITEDATA ||
           option == CURLOPT_HEADERDATA || option == CURLOPT_XFERINFODATA || option == CURLOPT_ERRORBUFFER;
}

// The per-exchange rows in table order, picked once.
const std::vector<const SRow*>& PerExchangeRows()
{
    // Built on the first call. The pointers stay valid because kRows is a constant table that
    // lives as long as the process.
    static const std::vector<const SRow*> rows = [] {
        std::vector<const SRow*> picked;
        for (const SRow& row : kRows)
            if (PerExchange(row.option))
                picked.push_back(&row);
        return picked;
    }();
    return rows;
}

// A test may make the library refuse one option, to see the failure handled.
std::atomic<int> g_FailingOption{0};

// Both paths of RequestURL set their options through here, so a forced failure acts on either.
// Rows without a failure text are exempt, since their answers are not looked at.
CURLcode SetRow(CURL* curl, const SRow& row, const SSetup& setup)
{
    if (row.failure != nullptr && g_FailingOption.load() == row.option)
        return CURLE_OUT_OF_MEMORY;
    return row.apply(curl, setup);
}

// To be called only for rows with a failure text, which serves as the format string. The switch
// passes the one value that the text's placeholder expects.
void LogRowFailure(const SRow& row, const SSetup& setup, CURLcode code)
{
    Log().Debug(LogCategory(), L"RequestURL():curl_easy_setopt returned %d\n", static_cast<int>(code));
    switch (row.argument) {
    case eARG_URL: Log().Error(LogCategory(), row.failure, static_cast<const wchar_t*>(Utils::ConvertToUnicode(setup.url.c_str()))); break;
    case eARG_AGENT: Log().Error(LogCategory(), row.failure, static_cast<const wchar_t*>(Utils::ConvertToUnicode(setup.agent.c_str()))); break;
    case eARG_CONNECT: Log().Error(LogCategory(), row.failure, setup.connectTimeout); break;
    case eARG_TRANSFER: Log().Error(LogCategory(), row.failure, setup.transferTimeout); break;
    // Serves two rows and prints the value each tried to set: 1 for CURLOPT_NOSIGNAL, 0 for
    // CURLOPT_NOPROGRESS.
    case eARG_ZERO: Log().Error(LogCategory(), row.failure, row.option == CURLOPT_NOSIGNAL ? 1 : 0); break;
    // The log names the user only; the password never reaches this function's output.
    case eARG_USER: Log().Error(LogCategory(), row.failure, static_cast<const wchar_t*>(*setup.userName)); break;
    case eARG_PROXY_USER: Log().Error(LogCategory(), row.failure, static_cast<const wchar_t*>(*setup.proxyUserName)); break;
    case eARG_NONE: Log().Error(LogCategory(), row.failure); break;
    }
}

// Adds the certificate store's trusted certificates to a new TLS context of the library and makes
// it check the server's chain with the core's callback.
CURLcode StoreCertChainCallBack(CURL*, void* context, void*)
{
    // The library passes the context as an untyped pointer; the cast holds for a libcurl built on
    // OpenSSL.
    SSL_CTX* ssl = static_cast<SSL_CTX*>(context);
    // Without trusted certificates the error return makes the library give up the connection
    // before the handshake starts.
    if (SecurityUtils::CSecurityUtils::Instance()->GetTrustedCertChain(ssl) == nullptr) {
        Log().ErrorSB(LogCategory(), "No trust certificate\n");
        return CURLE_FAILED_INIT;
    }
    SSL_CTX_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, SecurityUtils::VerifyCertChainCallBack);
    return CURLE_OK;
}

// The TLS options of a handle while a key pass phrase is set: the trust comes from the certificate
// store alone (no CA file or path), every suite that encrypts and authenticates.
CURLcode SetTLSOptions(CURL* curl, const Utils::CStringA& passPhrase)
{
    struct STLSRow {
        // Only a label: the debug log prints it to show which row was refused.
        int line;
        CURLcode (*apply)(CURL*, const char*);
    };
    static const STLSRow rows[] = {
        {1, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSLKEY, nullptr); }},
        {2, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSLCERT, nullptr); }},
        {3, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSL_CIPHER_LIST, "ALL:!aNULL:!eNULL"); }},
        {4, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L); }},
        {5, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT)); }},
        {6, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSLCERTTYPE, "PEM"); }},
        {7, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSLKEYTYPE, "PEM"); }},
        {8, [](CURL* c, const char* phrase) { return curl_easy_setopt(c, CURLOPT_KEYPASSWD, phrase); }},
        {9, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_CAPATH, nullptr); }},
        {10, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_CAINFO, nullptr); }},
        {11, [](CURL* c, const char*) { return curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L); }},
    };
    for (const STLSRow& row : rows) {
        // The pass phrase goes to every row, though only the CURLOPT_KEYPASSWD row uses it.
        // libcurl copies string options, so the text need not outlive the call.
        CURLcode code = row.apply(curl, static_cast<const char*>(passPhrase));
        // The first refusal ends the loop and leaves the later options unset; the caller then
        // gives up the request.
        if (code != CURLE_OK) {
            Log().DebugSB(LogCategory(), "RequestURL():curl_easy_setopt returned %d Line=%d\n", static_cast<int>(code), row.line);
            return code;
        }
    }
    return CURLE_OK;
}

// Whether a 401 came because the password was withheld from a server that offers only Basic.
bool OffersOnlyBasic(const CHTTPHeaderInfo& headers)
{
    // Stays false when there is no WWW-Authenticate header at all, so a 401 without a challenge
    // does not count as Basic only.
    bool any = false;
    for (int i = 0; i < headers.GetHeaderCount(); ++i) {
        CHTTPHeader header;
        headers.GetHeader(i, header);
        Utils::CStringW name(header.m_sName), value(header.m_sValue);
        name.MakeUpper();
        value.MakeUpper();
        if (name != L"WWW-AUTHENTICATE")
            continue;
        // One challenge of another scheme settles the answer: with "Basic" in one header and
        // "Digest" in the next the result is false.
        if (!value.BeginsWith(L"BASIC"))
            return false;
        any = true;
    }
    return any;
}

} // namespace

int CHTTPInterface::OptionCount() { return kRowCount; }

CHTTPInterface::SOptionRow CHTTPInterface::OptionRow(int index)
{
    // An index outside the table gives an empty row with option 0 and null texts, so a caller must
    // be ready for null pointers.
    if (index < 0 || index >= kRowCount)
        return SOptionRow{0, nullptr, nullptr};
    return SOptionRow{kRows[index].option, kRows[index].condition, kRows[index].failure};
}

const CHTTPInterface::SCodeRow CHTTPInterface::kCodeTable[] = {
    {CURLE_OK, eHTTP_OK},
    {CURLE_UNSUPPORTED_PROTOCOL, eHTTP_UNSUPPORTED_PROTOCOL},
    {CURLE_URL_MALFORMAT, eHTTP_BAD_URL},
    {CURLE_COULDNT_RESOLVE_PROXY, eHTTP_PROXY_NOT_RESOLVED},
    {CURLE_COULDNT_RESOLVE_HOST, eHTTP_HOST_NOT_RESOLVED},
    {CURLE_COULDNT_CONNECT, eHTTP_CONNECT_FAILED},
    {CURLE_PARTIAL_FILE, eHTTP_PARTIAL_FILE},
    {CURLE_HTTP_RETURNED_ERROR, eHTTP_ERROR_RESPONSE},
    {CURLE_OUT_OF_MEMORY, eHTTP_OUT_OF_MEMORY},
    {CURLE_OPERATION_TIMEDOUT, eHTTP_TIMEOUT},
    {CURLE_SSL_CONNECT_ERROR, eHTTP_TLS_CONNECT_ERROR},
    {CURLE_ABORTED_BY_CALLBACK, eHTTP_CANCELLED},
    {51, eHTTP_PEER_VERIFICATION_FAILED}, // the older libraries' number for a rejected server
    {CURLE_PEER_FAILED_VERIFICATION, eHTTP_PEER_VERIFICATION_FAILED},
    {CURLE_GOT_NOTHING, eHTTP_EMPTY_REPLY},
    {CURLE_SEND_ERROR, eHTTP_SEND_ERROR},
    {CURLE_RECV_ERROR, eHTTP_RECEIVE_ERROR},
    {CURLE_SSL_CERTPROBLEM, eHTTP_TLS_CERT_PROBLEM},
    {CURLE_LOGIN_DENIED, eHTTP_LOGIN_DENIED},
};
const int CHTTPInterface::kCodeCount = static_cast<int>(sizeof(kCodeTable) / sizeof(kCodeTable[0]));

etHTTP_RESULT CHTTPInterface::GetReturnCodeCURLCode(int code)
{
    // The first match wins. A code without a row, such as the write error that follows a refusal
    // by WriteCallback, becomes eHTTP_FAILED.
    for (int i = 0; i < kCodeCount; ++i)
        if (kCodeTable[i].code == code)
            return kCodeTable[i].result;
    return eHTTP_FAILED;
}

CHTTPInterface::CHTTPInterface()
{
    m_sUserAgent = L"Mozilla/4.0 (compatible; MSIE 6.0)";
    m_bUseProxy = false;
    m_sProxy.Empty();
}

CHTTPInterface::~CHTTPInterface() { CloseConnection(); }

// From here on the installed factory makes objects of this class through Create, so this must run
// before the first object is asked for.
void CHTTPInterface::Install() { SetHTTPInterfaceFactory(&CHTTPInterface::Create); }

std::unique_ptr<IBaseHTTPInterface> CHTTPInterface::Create() { return std::make_unique<CHTTPInterface>(); }

// The exchange makes repeated calls harmless: only the call that finds the flag set ends the
// library. Open handles are not closed here, and libcurl expects them to be closed first. A later
// RequestURL starts the library again.
void CHTTPInterface::Terminate()
{
    std::lock_guard<std::mutex> guard(GlobalLock());
    if (m_bCurlInit.exchange(false))
        curl_global_cleanup();
}

IHTTPCache* CHTTPInterface::GetCache() { return CHTTPCache::Instance(); }

bool CHTTPInterface::HasHandle()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_hCurl != nullptr;
}

// Also called by RequestURL while it holds m_lock, so the lock has to be re-entrant. Without a
// handle it only forgets the configuration, and it can be called any number of times.
int CHTTPInterface::CloseConnection()
{
    Utils::CSyncAutoLock guard(m_lock);
    if (m_hCurl != nullptr) {
        curl_easy_cleanup(static_cast<CURL*>(m_hCurl));
        m_hCurl = nullptr;
        m_bTLSConfigured = false;
    }
    // After the clean-up of the handle, because the handle points to the header list that is freed
    // here.
    ForgetConfiguration();
    return 0;
}

void CHTTPInterface::ForgetConfiguration()
{
    // An empty configuration never counts as a match, so the next request resets the handle before
    // using it. That matters because the handle may still point to the header list freed below.
    m_sConfiguration.clear();
    curl_slist_free_all(static_cast<curl_slist*>(m_pHeaderList));
    m_pHeaderList = nullptr;
}

// Answers in the library's numbers: 0 when the certificate names the host, 51 otherwise, which
// kCodeTable maps to eHTTP_PEER_VERIFICATION_FAILED. A missing session or host counts as a
// refusal.
int CHTTPInterface::VerifyHost(SSL* session, const char* host)
{
    if (session == nullptr || host == nullptr)
        return 51;
    // A certificate under the built-in roots must still name the host it is used for.
    SecurityUtils::ICertificateSource* source = SecurityUtils::CSecurityUtils::GetCertificateSource();
    // An installed certificate source decides by itself; only without one is the server's
    // certificate compared with the host name here. The certificate is borrowed from the session
    // and must not be freed.
    const bool named = source != nullptr ? source->IsServerValid(session, host)
                                         : SecurityUtils::CertificateNamesServer(SSL_get0_peer_certificate(session), host,
                                                                                 SecurityUtils::kNameModeExact);
    return named ? 0 : 51;
}

// Returns eHTTP_OK whenever the exchange itself completed, whatever the status: a 404 or 500 is
// found in the response, not in the result. The calling thread is blocked until the transfer ends,
// and a second request on the same object waits for the lock.
etHTTP_RESULT CHTTPInterface::RequestURL(const Utils::CStringW& url, const CHTTPRequest& request, CHTTPResponse& response)
{
    Utils::CSyncAutoLock guard(m_lock);
    // A cancel asked while no exchange ran was for none: only one asked from here on stops this one.
    m_bCancelRequest.store(false);
    Log().DebugH(LogCategory(), L"RequestURL(sURL= |%ls|, request.m_sAction= |%ls|\n", static_cast<const wchar_t*>(url),
                 static_cast<const wchar_t*>(request.m_sAction));
    if (!request.m_sUTF8Data.empty())
        Log().DebugHSB(LogCategory(), "request.m_sData= |%s|).\n", request.m_sUTF8Data.c_str());
    else
        Log().DebugH(LogCategory(), L"request.m_sData= |%ls|).\n", static_cast<const wchar_t*>(request.m_sData));

    HTTPResponseData data{&response, {}, this, m_nMaxResponseBytes};
    // The response may lower the client's bound but not raise it: with 1000000 for the client, a
    // response limit of 5000 gives 5000, while 0 or 2000000 leaves 1000000. It is read before the
    // response is cleared.
    if (response.m_nMaxContentLength > 0 && static_cast<unsigned long long>(response.m_nMaxContentLength) < data.m_nLimit)
        data.m_nLimit = static_cast<unsigned long long>(response.m_nMaxContentLength);
    response.Clear();
    // Room for a usual header block at once, so that its lines are not reallocated one by one.
    if (data.m_headerBuffer.SetSize(kHeaderBufferStart) > 0)
        data.m_headerBuffer.m_pData[0] = 0;
    {
        std::lock_guard<std::mutex> global(GlobalLock());
        // exchange returns the old value, so only the first caller starts the library. The lock
        // makes others wait until that start has finished, although the flag is already true.
        if (!m_bCurlInit.exchange(true))
            curl_global_init(CURL_GLOBAL_DEFAULT);
    }
    if (m_hCurl == nullptr) {
        m_hCurl = curl_easy_init();
        // A new handle has no options set, so nothing remembered about an earlier one may be used
        // to skip setting them.
        m_bTLSConfigured = false;
        ForgetConfiguration();
    }
    CURL* curl = static_cast<CURL*>(m_hCurl);
    if (curl == nullptr) {
        Log().Error(LogCategory(), L"RequestURL():Could not allocate handle from curl library!\n");
        return eHTTP_FAILED;
    }
    SSetup setup;
    setup.url = SingleByte(url);
    setup.method = SingleByte(request.m_sAction);
    // Any request with data takes the POST path, which makes the library send a body. The method
    // line still follows m_sAction: "PUT" with data sends its body this way and goes out as PUT
    // through CURLOPT_CUSTOMREQUEST.
    setup.post = setup.method == "POST" || !request.m_sData.IsEmpty() || !request.m_sUTF8Data.empty();
    setup.head = setup.method == "HEAD";
    setup.secure = StartsWithNoCase(setup.url, "https:");
    // An unset time becomes 0, for which IsConditional leaves both time options out.
    setup.ifModifiedSince = request.m_ifModifiedSince.IsSet() ? request.m_ifModifiedSince.GetTime() : 0;
    // The UTF-8 body has priority; the wide one is used only when the first is empty. With
    // neither, body stays an empty text of length 0.
    if (!request.m_sUTF8Data.empty()) {
        setup.body = request.m_sUTF8Data.c_str();
        setup.bodyLength = request.m_sUTF8Data.size();
    } else if (!request.m_sData.IsEmpty()) {
        const Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(request.m_sData));
        setup.convertedBody.assign(static_cast<const char*>(bytes), static_cast<size_t>(bytes.GetLength()));
        setup.body = setup.convertedBody.c_str();
        setup.bodyLength = setup.convertedBody.size();
    }
    setup.data = &data;
    setup.agent = SingleByte(m_sUserAgent);
    setup.connectTimeout = m_nConnectionTimeout;
    setup.transferTimeout = m_nTransferTimeout;
    setup.lowSpeedBytes = m_nLowSpeedBytesPerSecond;
    setup.lowSpeedSeconds = m_nLowSpeedSeconds;
    setup.maxRedirects = m_nMaxRedirects;
    setup.authType = m_authenticationType;
    setup.userName = &m_sUserName;
    setup.proxyUserName = &m_sProxyUserName;
    // Remembered until after the transfer, where it explains a 401 in the log.
    bool withheld = false;
    if (m_authenticationType == eAUTH_SERVER) {
        // Over clear text the password goes only by schemes that do not reveal it.
        const long basic = m_authMethod == eHTTP_AUTH_BASIC ? CURLAUTH_BASIC : 0;
        // Basic and Digest are taken as configured. For other methods the library may choose:
        // among all schemes over https, and among all but Basic over http, where Basic would show
        // the password to whoever reads the traffic.
        setup.authMask = m_authMethod == eHTTP_AUTH_BASIC    ? CURLAUTH_BASIC
                         : m_authMethod == eHTTP_AUTH_DIGEST ? CURLAUTH_DIGEST
                         : setup.secure                      ? CURLAUTH_ANY
                                                             : CURLAUTH_ANYSAFE;
        if (!m_sUserName.IsEmpty() && !m_sPassword.IsEmpty()) {
            // Holds only for Basic over http. The request is still sent, but without credentials,
            // so a server that insists on them answers 401.
            withheld = basic != 0 && !setup.secure;
            if (withheld)
                Log().Error(LogCategory(), L"RequestURL():Basic authentication is not used over http, the password is not sent\n");
            else
                setup.userPassword = SingleByte(m_sUserName) + ":" +
                                     static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(m_sPassword)));
        }
    }
    if (m_authenticationType == eAUTH_PROXY) {
        // Any method other than NTLM falls back to Basic.
        setup.proxyAuthMask = m_proxyAuthMethod == ePROXY_AUTH_NTLM ? CURLAUTH_NTLM : CURLAUTH_BASIC;
        if (!m_sProxyUserName.IsEmpty() && !m_sProxyPassword.IsEmpty())
            setup.proxyUserPassword = SingleByte(m_sProxyUserName) + ":" +
                                      static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(m_sProxyPassword)));
    }
    setup.useProxy = m_bUseProxy;
    setup.proxy = SingleByte(m_sProxy);
    // The library writes its detailed message here during the transfer. The array lives on this
    // stack frame, which is why the pointer is taken back right after the transfer.
    char errorText[CURL_ERROR_SIZE] = {0};
    setup.errorBuffer = errorText;

    // The header lines: the request's own headers, then the validators and the no-cache set; each
    // ends with a zero byte (a narrowed text holds none).
    std::string lines;
    const CHTTPHeaderInfo& own = request.m_headerInfo;
    bool hasPragma = false, hasCacheControl = false, hasExpires = false;
    const int ownCount = own.GetHeaderCount();
    for (int i = 0; i < ownCount; ++i) {
        const CHTTPHeader& h = own.HeaderAt(i);
        hasPragma = hasPragma || NameEquals(h.m_sName, L"Pragma");
        hasCacheControl = hasCacheControl || NameEquals(h.m_sName, L"Cache-Control");
        hasExpires = hasExpires || NameEquals(h.m_sName, L"Expires");
        AppendSingleByte(lines, h.m_sName);
        lines += ": ";
        AppendSingleByte(lines, h.m_sValue);
        lines += '\0';
    }
    if (!request.m_sEntityTag.IsEmpty()) {
        lines += "If-None-Match: ";
        AppendSingleByte(lines, request.m_sEntityTag);
        lines += '\0';
    }
    // sizeof counts the closing zero byte, so each of these appends brings its own separator:
    // "Expires: 0" has 10 characters and adds 11 bytes.
    if (!hasPragma)
        lines.append("Pragma: no-cache", sizeof("Pragma: no-cache"));
    if (!hasCacheControl)
        lines.append("Cache-Control: no-cache", sizeof("Cache-Control: no-cache"));
    if (!hasExpires)
        lines.append("Expires: 0", sizeof("Expires: 0"));

    // Everything the options depend on but the body and the exchange's buffers. Requests with
    // credentials always start from a reset handle, so no authentication state of an earlier
    // exchange carries over; so does every request while a test makes an option fail.
    const Utils::CStringA passPhrase = SecurityUtils::CSecureNetIf::GetTlsPassPhrase();
    // Stays empty for the requests that must not reuse a handle's settings; an empty text never
    // matches and never lets a later request match.
    std::string configuration;
    if (setup.userPassword.empty() && setup.proxyUserPassword.empty() && g_FailingOption.load() == 0) {
        // HasBody is part of the key because a handle that once got a body pointer would keep it
        // for a POST without a body, whose row is skipped. The body's length is left out, since it
        // is set for every exchange.
        const long numbers[] = {setup.post, setup.head, setup.secure, HasBody(setup), setup.ifModifiedSince,
                                setup.connectTimeout, setup.transferTimeout, setup.lowSpeedBytes, setup.lowSpeedSeconds,
                                setup.maxRedirects, setup.authType, setup.authMask, setup.proxyAuthMask, setup.useProxy,
                                m_sUserName.IsEmpty() ? 0L : 1L, m_sProxyUserName.IsEmpty() ? 0L : 1L};
        // The 8 leaves room for the five zero bytes put in below.
        configuration.reserve(setup.url.size() + setup.method.size() + setup.agent.size() + setup.proxy.size() +
                              lines.size() + sizeof(numbers) + static_cast<size_t>(passPhrase.GetLength()) + 8);
        configuration.append(reinterpret_cast<const char*>(numbers), sizeof(numbers));
        for (const std::string* text : {&setup.url, &setup.method, &setup.agent, &setup.proxy}) {
            configuration += *text;
            // The zero byte keeps neighbouring texts apart: without it "ab" and "c" would give the
            // same key as "a" and "bc".
            configuration += '\0';
        }
        configuration.append(static_cast<const char*>(passPhrase), static_cast<size_t>(passPhrase.GetLength()));
        configuration += '\0';
        configuration += lines;
    }

    // Any difference, even in one header line, takes the other branch.
    if (!configuration.empty() && configuration == m_sConfiguration) {
        // The handle holds this configuration already (the same header list included): only the
        // options that point into this exchange are set.
        for (const SRow* row_ : PerExchangeRows()) {
            const SRow& row = *row_;
            // The key covers what these conditions depend on, so the same rows apply as when the
            // handle was configured.
            if (!row.when(setup))
                continue;
            CURLcode code = SetRow(curl, row, setup);
            if (code != CURLE_OK && row.failure != nullptr) {
                LogRowFailure(row, setup, code);
                // The handle now mixes pointers of two exchanges. Forgetting its configuration
                // forces a reset before the next use.
                ForgetConfiguration();
                return GetReturnCodeCURLCode(code);
            }
        }
    } else {
        // Options are set afresh on a reset handle; the kept connection and TLS session stay.
        curl_easy_reset(curl);
        // Follows the reset, after which the handle no longer points to the old list.
        ForgetConfiguration();
        curl_slist* list = nullptr;
        for (size_t at = 0; at < lines.size();) {
            const char* line = lines.c_str() + at;
            // The library copies the line into the list, so lines may go away when this function
            // returns.
            curl_slist* grown = curl_slist_append(list, line);
            if (grown == nullptr) {
                Log().Debug(LogCategory(), L"RequestURL():curl_slist_append returned NULL\n");
                Log().Error(LogCategory(), L"RequestURL():Could not allocate header list!\n");
                // A failed append leaves the list built so far untouched and still owned here, so
                // it has to be freed before leaving.
                curl_slist_free_all(list);
                return eHTTP_FAILED;
            }
            list = grown;
            at += std::strlen(line) + 1;
        }
        // Kept while the handle may use it: freed when the handle is reset or closed.
        m_pHeaderList = list;
        setup.headers = list;

        for (const SRow& row : kRows) {
            if (!row.when(setup))
                continue;
            CURLcode code = SetRow(curl, row, setup);
            if (code != CURLE_OK && row.failure != nullptr) {
                LogRowFailure(row, setup, code);
                // m_sConfiguration is still empty here, so the half-configured handle is reset by
                // the next request. The header list stays in m_pHeaderList and is freed then.
                return GetReturnCodeCURLCode(code);
            }
        }
        // The certificate store's trust applies to every https exchange; with a key pass phrase set
        // it is the only trust (no CA file or path).
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, StoreCertChainCallBack);
        // Comes after the reset, which cleared these options too, so they are set again each time
        // this branch runs.
        if (passPhrase.GetLength() > 0) {
            CURLcode code = SetTLSOptions(curl, passPhrase);
            if (code != CURLE_OK) {
                m_bTLSConfigured = false;
                return GetReturnCodeCURLCode(code);
            }
            m_bTLSConfigured = true;
        }
        // Stored only after all options have been set; every earlier return leaves it empty. For a
        // request with credentials the moved text is empty, which forces a reset next time.
        m_sConfiguration = std::move(configuration);
    }

    CURLcode code = curl_easy_perform(curl);
    // The handle outlives errorText, so it must not keep the pointer.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (code != CURLE_OK) {
        etHTTP_RESULT result = GetReturnCodeCURLCode(code);
        // The library's code alone would mislead: a refused body shows up as a write error. The
        // callback flags decide first, and the size bound takes precedence over a cancel.
        if (data.m_bTooLarge || code == CURLE_FILESIZE_EXCEEDED)
            result = eHTTP_FAILED;
        else if (data.m_bCancelled)
            result = eHTTP_CANCELLED;
        // The library's detailed message is preferred; when it left none, the general text for the
        // code is used. It is converted before the handle is closed.
        Utils::CStringW error = Utils::ConvertToUnicode(errorText[0] != 0 ? errorText : curl_easy_strerror(code));
        Log().Error(LogCategory(), L"RequestURL():curl_easy_perform error rc=%d %p\nURL=%ls\nERROR=%ls \n", static_cast<int>(code),
                    m_hCurl, static_cast<const wchar_t*>(url), static_cast<const wchar_t*>(error));
        // The handle and its connection are in an unknown state after a failure; closing it makes
        // the next request connect afresh.
        CloseConnection();
        return result;
    }
    // WriteCallback parses the headers when the first body piece arrives. An answer without a
    // body, as to HEAD or with status 304, may never get there, so they are parsed now.
    if (response.m_headerInfo.m_nStatusCode == 0 && data.m_headerBuffer.m_nLength > 0)
        data.ParseHeaders();
    if (response.m_headerInfo.m_nStatusCode == 0) {
        long status = 0;
        // Last resort when the header text gave no status: the library's own record of the last
        // response.
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0)
            response.m_headerInfo.m_nStatusCode = static_cast<int>(status);
    }
    // Only explains the 401 in the log; the response and the result stay as they are. It covers
    // both a password withheld above and a server offering only Basic when that scheme was not
    // allowed.
    if (response.GetResponseCode() == 401 && !setup.secure && m_authenticationType == eAUTH_SERVER &&
        !m_sPassword.IsEmpty() && (withheld || OffersOnlyBasic(response.m_headerInfo)))
        Log().Error(LogCategory(), L"RequestURL():the server asks for Basic authentication over http; the password was not sent\n");
    if (!request.m_bBinaryData) {
        CHTTPDataBuffer& body = response.m_dataBuffer;
        // Text answers are taken as UTF-8 and moved to m_sData, and the raw bytes are then
        // released. For binary requests the bytes stay in m_dataBuffer and m_sData is not filled
        // here.
        response.m_sData = body.m_nLength > 0 ? Utils::UTF8ToUnicode(reinterpret_cast<const char*>(body.m_pData),
                                                                     static_cast<int>(body.m_nLength))
                                              : Utils::CStringW();
        body.Release();
    }
    return eHTTP_OK;
}

// Takes a libcurl option number and acts on every object in the process until it is called again
// with 0. While it is set, no request reuses a configured handle, so each one passes through the
// whole table.
void CHTTPInterface::FailOptionForTest(int option) { g_FailingOption.store(option); }
