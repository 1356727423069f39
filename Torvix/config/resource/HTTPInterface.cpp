#include "config/resource/HTTPInterface.h"

#include <cstdint>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <cwctype>
#include <string_view>
#include <type_traits>

#include "core/File.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

const wchar_t* const ACCEPT_LANGUAGE_HEADER = L"Accept-Language";

namespace {

int LogCategory()
{
    static const int category = Utils::CLogger::CategoryStringToEnum(L"HTTP");
    return category;
}

// Header names are compared without regard to case, character by character (no copies: every
// exchange looks several names up).
bool EqualsNoCase(const Utils::CStringW& a, const Utils::CStringW& b)
{
    const int length = a.GetLength();
    if (length != b.GetLength())
        return false;
    for (int i = 0; i < length; ++i) {
        const wchar_t x = a.GetAt(i), y = b.GetAt(i);
        if (x != y && std::towupper(static_cast<wint_t>(x)) != std::towupper(static_cast<wint_t>(y)))
            return false;
    }
    return true;
}

Utils::CStringW DecodeBody(const CHTTPDataBuffer& buffer)
{
    if (buffer.m_pData == nullptr || buffer.m_nLength == 0)
        return Utils::CStringW();
    return Utils::UTF8ToUnicode(reinterpret_cast<const char*>(buffer.m_pData), static_cast<int>(buffer.m_nLength));
}

// The header block is read from wide text or, when it is plain ASCII, straight from the bytes the
// transport received; both go through the same steps below.
template <class Char>
constexpr Char Lit(char c)
{
    return static_cast<Char>(c);
}

// Start of the last line of the text that begins with "HTTP/": the status line of the last
// response. A header value that merely holds "HTTP" never counts.
template <class Char>
size_t LastStatusLine(std::basic_string_view<Char> raw)
{
    const Char marker[] = {Lit<Char>('H'), Lit<Char>('T'), Lit<Char>('T'), Lit<Char>('P'), Lit<Char>('/')};
    const std::basic_string_view<Char> http(marker, 5);
    size_t found = 0;
    for (size_t at = raw.find(http); at != raw.npos; at = raw.find(http, at + 1)) {
        if (at == 0 || raw[at - 1] == Lit<Char>('\n'))
            found = at;
    }
    return found;
}

// Copies text into a wide string: as it is, or byte by byte (the bytes are ASCII).
void CopyWide(Utils::CStringW& out, const wchar_t* text, size_t length) { out.Copy(text, static_cast<int>(length)); }

void CopyWide(Utils::CStringW& out, const char* text, size_t length)
{
    if (length == 0) {
        out.Empty();
        return;
    }
    wchar_t wide[128];
    std::wstring longer;
    wchar_t* to = wide;
    if (length > sizeof(wide) / sizeof(wide[0])) {
        longer.resize(length);
        to = longer.data();
    }
    for (size_t i = 0; i < length; ++i)
        to[i] = static_cast<unsigned char>(text[i]);
    out.Copy(to, static_cast<int>(length));
}

// The text without the characters below 33 at either end, as CStringW::Trim leaves it, copied once.
template <class Char>
void CopyTrimmed(Utils::CStringW& out, std::basic_string_view<Char> text)
{
    size_t first = 0, last = text.size();
    while (first < last && static_cast<std::make_unsigned_t<Char>>(text[first]) < 33u)
        ++first;
    while (last > first && static_cast<std::make_unsigned_t<Char>>(text[last - 1]) < 33u)
        --last;
    CopyWide(out, text.data() + first, last - first);
}

// Whether every byte is from 1 to 127, eight bytes at a time.
bool PlainASCII(const char* raw, size_t length)
{
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, raw + i, sizeof(word));
        // A high bit set, or a zero byte (which borrows into its high bit), stops the fast check.
        if (((word | (word - kOnes)) & kHighs) != 0)
            break;
    }
    for (; i < length; ++i)
        if (static_cast<unsigned char>(raw[i]) - 1u >= 0x7Fu)
            return false;
    return true;
}

// A text of digits only (at most nine) as its number, else -1: "-1", "1.5" or a date are no
// number of seconds.
int PlainNumber(const Utils::CStringW& text)
{
    bool digits = !text.IsEmpty() && text.GetLength() <= 9;
    for (int i = 0; digits && i < text.GetLength(); ++i)
        digits = text.GetAt(i) >= L'0' && text.GetAt(i) <= L'9';
    return digits ? text.ToInt() : -1;
}

// Whether a name reads as the lower-case ASCII name in any case.
template <class Char>
bool NameIs(std::basic_string_view<Char> name, std::string_view lower)
{
    if (name.size() != lower.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<std::make_unsigned_t<Char>>(name[i]);
        if ((c < 128 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '\0') != lower[i])
            return false;
    }
    return true;
}

// Reads the last response in the block: with status, its status line into info; with headers,
// its header lines into that array, else only the first Retry-After's value into info and the
// first Content-Length's into contentLength (when given). Lines are read in place: only the
// status text, names and values are copied out. Returns where the last response starts.
template <class Char>
size_t ParseBlock(CHTTPHeaderInfo& info, std::basic_string_view<Char> text, bool status,
                  Utils::CArray<CHTTPHeader>* headers, int* contentLength = nullptr)
{
    using View = std::basic_string_view<Char>;
    const Char crlf[] = {Lit<Char>('\r'), Lit<Char>('\n')};
    const View lineEnd(crlf, 2);
    bool first = true;
    bool retryFound = false;
    bool lengthFound = contentLength == nullptr;
    const size_t begin = LastStatusLine(text);
    size_t pos = begin;
    const size_t length = text.size();
    while (pos < length) {
        size_t end = text.find(lineEnd, pos);
        if (end == View::npos)
            end = length;
        const View line = text.substr(pos, end - pos);
        pos = end + 2;
        if (line.empty())
            continue;
        if (first) {
            first = false;
            const Char http[] = {Lit<Char>('H'), Lit<Char>('T'), Lit<Char>('T'), Lit<Char>('P')};
            const size_t a = line.starts_with(View(http, 4)) ? line.find(Lit<Char>(' ')) : View::npos;
            const size_t b = a != View::npos ? line.find(Lit<Char>(' '), a + 1) : View::npos;
            if (b != View::npos) {
                if (status) {
                    Utils::CStringW code;
                    CopyWide(code, line.data() + a + 1, b - a - 1);
                    info.m_nStatusCode = code.ToInt();
                    CopyWide(info.m_sStatusText, line.data() + b + 1, line.size() - b - 1);
                }
                continue;
            }
        }
        const size_t colon = line.find(Lit<Char>(':'));
        if (colon == View::npos)
            continue;
        if (headers != nullptr) {
            headers->Add(CHTTPHeader());
            CHTTPHeader& header = (*headers)[headers->GetSize() - 1];
            CopyTrimmed(header.m_sName, line.substr(0, colon));
            CopyTrimmed(header.m_sValue, line.substr(colon + 1));
            continue;
        }
        if (retryFound && lengthFound)
            continue;
        // Names are compared as Trim leaves them; only a name of the right length is copied.
        View raw = line.substr(0, colon);
        while (!raw.empty() && static_cast<std::make_unsigned_t<Char>>(raw.front()) < 33u)
            raw.remove_prefix(1);
        while (!raw.empty() && static_cast<std::make_unsigned_t<Char>>(raw.back()) < 33u)
            raw.remove_suffix(1);
        const bool retry = !retryFound && NameIs(raw, "retry-after");
        const bool announced = !lengthFound && NameIs(raw, "content-length");
        if (!retry && !announced)
            continue;
        Utils::CStringW value;
        CopyTrimmed(value, line.substr(colon + 1));
        if (retry) {
            retryFound = true;
            info.m_nRetryAfter = PlainNumber(value);
        } else {
            lengthFound = true;
            *contentLength = PlainNumber(value);
        }
    }
    if (headers != nullptr && status)
        info.GetHeader(L"Retry-After", info.m_nRetryAfter);
    return begin;
}

std::atomic<HTTPInterfaceFactory> g_Factory{nullptr};

} // namespace

CHTTPHeaderInfo::CHTTPHeaderInfo(const CHTTPHeaderInfo& other) { *this = other; }

CHTTPHeaderInfo& CHTTPHeaderInfo::operator=(const CHTTPHeaderInfo& other)
{
    if (&other == this)
        return *this;
    // The other's pending lines and its array are taken together.
    Utils::CSyncAutoLock guard(other.m_headers.Lock());
    m_nStatusCode = other.m_nStatusCode;
    m_nRetryAfter = other.m_nRetryAfter;
    m_sStatusText = other.m_sStatusText;
    m_headers = other.m_headers;
    m_sPending = other.m_sPending;
    m_bPending.store(other.m_bPending.load(std::memory_order_relaxed), std::memory_order_release);
    return *this;
}

void CHTTPHeaderInfo::ReadPending() const
{
    if (!m_bPending.load(std::memory_order_acquire))
        return;
    Utils::CSyncAutoLock guard(m_headers.Lock());
    if (!m_bPending.load(std::memory_order_relaxed))
        return;
    CHTTPHeaderInfo unused;
    ParseBlock(unused, std::string_view(m_sPending), false, &m_headers);
    m_sPending.clear();
    m_bPending.store(false, std::memory_order_release);
}

void CHTTPHeaderInfo::Clear()
{
    m_nStatusCode = 0;
    m_nRetryAfter = -1;
    m_sStatusText.Empty();
    Utils::CSyncAutoLock guard(m_headers.Lock());
    m_headers.RemoveAll();
    m_sPending.clear();
    m_bPending.store(false, std::memory_order_release);
}

void CHTTPHeaderInfo::Parse(Utils::CStringW raw)
{
    Clear();
    ParseBlock(*this, std::wstring_view(static_cast<const wchar_t*>(raw), static_cast<size_t>(raw.GetLength())), true,
               &m_headers);
}

int CHTTPHeaderInfo::GetHeaderCount() const
{
    ReadPending();
    return static_cast<int>(m_headers.GetSize());
}

const CHTTPHeader& CHTTPHeaderInfo::HeaderAt(int index) const
{
    ReadPending();
    return m_headers[static_cast<unsigned int>(index)];
}

void CHTTPHeaderInfo::ParseUTF8(const char* raw, size_t length, int* contentLength)
{
    if (contentLength != nullptr)
        *contentLength = -1;
    // Bytes from 1 to 127 decode to themselves: such a block is read without a wide copy.
    if (!PlainASCII(raw, length)) {
        Parse(Utils::UTF8ToUnicode(raw, static_cast<int>(length)));
        if (contentLength != nullptr)
            GetHeader(L"Content-Length", *contentLength);
        return;
    }
    Clear();
    const std::string_view text(raw, length);
    const size_t begin = ParseBlock(*this, text, true, nullptr, contentLength);
    Utils::CSyncAutoLock guard(m_headers.Lock());
    m_sPending.assign(text.substr(begin));
    m_bPending.store(true, std::memory_order_release);
}

int CHTTPHeaderInfo::FindHeader(const Utils::CStringW& name) const
{
    ReadPending();
    for (unsigned int i = 0; i < m_headers.GetSize(); ++i) {
        if (EqualsNoCase(m_headers[i].m_sName, name))
            return static_cast<int>(i);
    }
    return -1;
}

bool CHTTPHeaderInfo::GetHeader(const wchar_t* name, Utils::CStringW& value) const
{
    value.Empty();
    int index = FindHeader(name);
    if (index < 0)
        return false;
    value = m_headers[static_cast<unsigned int>(index)].m_sValue;
    return true;
}

bool CHTTPHeaderInfo::GetHeader(const wchar_t* name, int& value) const
{
    Utils::CStringW text;
    const bool found = GetHeader(name, text);
    value = PlainNumber(text);
    return found;
}

bool CHTTPHeaderInfo::GetHeader(const wchar_t* name, Utils::CDateTime& value) const
{
    Utils::CStringW text;
    const bool found = GetHeader(name, text);
    value.Parse(text);
    return found;
}

bool CHTTPHeaderInfo::GetHeader(int index, CHTTPHeader& header) const
{
    ReadPending();
    if (index < 0 || index >= GetHeaderCount())
        return false;
    header = m_headers[static_cast<unsigned int>(index)];
    return true;
}

void CHTTPHeaderInfo::SetHeader(const wchar_t* name, const Utils::CStringW& value)
{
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

Utils::CStringW CHTTPHeaderInfo::LanguageTag(const Utils::CStringW& language)
{
    if (language.IsEmpty())
        return Utils::CStringW();
    const wchar_t second = language.GetLength() > 1 ? language.GetAt(1) : L'\0';
    const wchar_t third = language.GetLength() > 2 ? language.GetAt(2) : L'\0';
    switch (language.GetAt(0)) {
    case L'A': return L"ar";
    case L'B': return L"pt-BR";
    case L'C': return second == L'h' ? L"zh-Hans" : third == L's' ? L"es-ES" : L"fr-CA";
    case L'D': return L"nl";
    case L'E': return L"en";
    case L'G': return L"de";
    case L'H': return L"he";
    case L'I': return L"it";
    case L'J': return L"ja";
    case L'K': return L"ko";
    case L'L': return L"es";
    case L'P': return L"fr";
    case L'R': return L"ru";
    default: return Utils::CStringW();
    }
}

void CHTTPHeaderInfo::SetAcceptLanguageHeader()
{
    if (IsHeaderSet(ACCEPT_LANGUAGE_HEADER))
        return;
    const Utils::CStringW tag = LanguageTag(
        Config::CConfigurationManager::Instance()->GetStringParameter(Config::eLanguageInUse, Utils::CStringW()));
    if (tag.IsEmpty())
        return;
    CHTTPHeader header;
    header.m_sName = ACCEPT_LANGUAGE_HEADER;
    header.m_sValue = tag;
    m_headers.Add(header);
}

void CHTTPDataBuffer::Release()
{
    std::free(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
    m_nCapacity = 0;
}

int CHTTPDataBuffer::SetSize(unsigned int size)
{
    Release();
    if (size == UINT32_MAX)
        return 0;
    m_pData = static_cast<unsigned char*>(std::malloc(size + 1u));
    if (m_pData == nullptr)
        return 0;
    m_nCapacity = size + 1u;
    return static_cast<int>(m_nCapacity);
}

int CHTTPDataBuffer::AppendData(const unsigned char* data, unsigned int length)
{
    if (length == 0 || data == nullptr)
        return 0;
    if (length >= UINT32_MAX - m_nLength)
        return 0;
    unsigned int needed = m_nLength + length + 1u;
    if (m_pData == nullptr || m_nCapacity < needed) {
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
    m_dataBuffer.Release();
    CHTTPMessage::Clear();
}

Utils::CStringW IBaseHTTPInterface::FetchURL(Utils::CStringW url)
{
    CHTTPRequest request(false, false);
    request.m_sAction = L"GET";
    request.m_headerInfo.SetAcceptLanguageHeader();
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
    return Fetch(url, request, response);
}

etHTTP_RESULT IBaseHTTPInterface::Fetch(const Utils::CStringW& url, CHTTPRequest& request, CHTTPResponse& response)
{
    if (request.m_sAction.IsEmpty())
        request.m_sAction = L"GET";
    request.m_headerInfo.SetAcceptLanguageHeader();
    IHTTPCache* cache = request.m_bUseCache ? GetCache() : nullptr;
    if (cache == nullptr)
        return RequestURL(url, request, response);
    return ConditionalGet(url, request, response, *cache);
}

etHTTP_RESULT IBaseHTTPInterface::ConditionalGet(const Utils::CStringW& url, CHTTPRequest& request,
                                                 CHTTPResponse& response, IHTTPCache& cache)
{
    CachedObject entry;
    entry.url = url;
    entry.localPath = request.m_sLocalPath;
    const bool found = cache.GetObject(entry);
    if (found) {
        request.m_ifModifiedSince = entry.modifiedTime;
        request.m_sEntityTag = entry.entityTag;
    }
    const bool wantedBytes = request.m_bBinaryData;
    request.m_bBinaryData = true;
    const etHTTP_RESULT result = RequestURL(url, request, response);
    const int status = response.GetResponseCode();
    if (found && status == 304) {
        if (!request.m_sLocalPath.IsEmpty()) {
            Utils::CFile file;
            const long size = file.Open(request.m_sLocalPath, Utils::eFILE_READ, Utils::eFILE_BINARY) == 0 ? file.GetSize() : -1;
            if (size < 0 || size >= static_cast<long>(m_nMaxResponseBytes) ||
                response.m_dataBuffer.SetSize(static_cast<unsigned int>(size)) == 0) {
                // The copy is gone (or unusable): drop the stale entry and fetch the resource in full.
                file.Close();
                request.m_bBinaryData = wantedBytes;
                request.m_ifModifiedSince.Clear();
                request.m_sEntityTag.Empty();
                cache.RemoveObject(entry);
                return FetchURL(url, request, response);
            }
            const int read = size > 0 ? file.Read(response.m_dataBuffer.m_pData, static_cast<int>(size)) : 0;
            response.m_dataBuffer.m_nLength = read > 0 ? static_cast<unsigned int>(read) : 0u;
            response.m_dataBuffer.m_pData[response.m_dataBuffer.m_nLength] = 0;
            file.Close();
        }
    } else if (status == 200) {
        response.m_headerInfo.GetHeader(L"ETag", entry.entityTag);
        response.m_headerInfo.GetHeader(L"Last-Modified", entry.modifiedTime);
        cache.AddObject(entry);
        Utils::CFile file;
        if (!request.m_sLocalPath.IsEmpty() &&
            file.Open(request.m_sLocalPath, Utils::eFILE_WRITE, Utils::eFILE_BINARY) == 0) {
            if (response.m_dataBuffer.m_nLength > 0)
                file.Write(response.m_dataBuffer.m_pData, static_cast<int>(response.m_dataBuffer.m_nLength));
            file.Close();
        }
    }
    if (!wantedBytes) {
        response.m_sData = DecodeBody(response.m_dataBuffer);
        response.m_dataBuffer.Release();
    }
    return result;
}

etHTTP_RESULT IBaseHTTPInterface::PostURL(Utils::CStringW url, CHTTPRequest request, CHTTPResponse& response)
{
    // The copy made for this call is the one sent: no second copy on the way.
    return PostRequest(url, request, response);
}

etHTTP_RESULT IBaseHTTPInterface::PostRequest(const Utils::CStringW& url, CHTTPRequest& request, CHTTPResponse& response)
{
    if (request.m_sAction.IsEmpty())
        request.m_sAction = L"POST";
    return Fetch(url, request, response);
}

etHTTP_RESULT IBaseHTTPInterface::RequestURL(const Utils::CStringW&, const CHTTPRequest&, CHTTPResponse& response)
{
    response.Clear();
    return eHTTP_NOT_IMPLEMENTED;
}

void IBaseHTTPInterface::GetAuthInfo(Utils::CStringW& user, Utils::CStringW& password)
{
    user = m_sUserName;
    password = m_sPassword;
}

void IBaseHTTPInterface::SetAuthInfo(Utils::CStringW user, Utils::CStringW password)
{
    CloseConnection();
    m_sUserName = user;
    m_sPassword = password;
}

void IBaseHTTPInterface::SetProxyAuthInfo(Utils::CStringW user, Utils::CStringW password)
{
    CloseConnection();
    m_sProxyUserName = user;
    m_sProxyPassword = password;
}

void IBaseHTTPInterface::GetProxyAuthInfo(Utils::CStringW& user, Utils::CStringW& password)
{
    user = m_sProxyUserName;
    password = m_sProxyPassword;
}

void IBaseHTTPInterface::SetProxyInfo(bool useProxy, Utils::CStringW proxy)
{
    m_bUseProxy = useProxy;
    m_sProxy = proxy;
}

void SetHTTPInterfaceFactory(HTTPInterfaceFactory factory) { g_Factory.store(factory); }

std::unique_ptr<IBaseHTTPInterface> CreateHTTPInterface()
{
    HTTPInterfaceFactory factory = g_Factory.load();
    if (factory != nullptr)
        return factory();
    Utils::CLogger::Instance().Error(LogCategory(), L"CreateHTTPInterface():no HTTP transport installed\n");
    return std::make_unique<IBaseHTTPInterface>();
}
