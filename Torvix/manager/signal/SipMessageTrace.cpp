#include "SipMessageTrace.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "core/Address.h"
#include "core/Dir.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/support/WideChar.h"

namespace Control {

namespace {

constexpr const wchar_t* kFileName = L"SIPMessages.txt";
constexpr long kMaxSize = 50000000;
constexpr const char* kMask = "********";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(const std::string& text, size_t at, size_t length, const char* word)
{
    const size_t n = std::strlen(word);
    if (length != n || at + n > text.size())
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(text[at + i]) != word[i])
            return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// RFC 3261 token characters.
bool IsToken(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("-.!%*_+`'~", c) != nullptr;
}

// Replaced spans [begin, end) of the original text, in order.
struct Spans {
    std::vector<std::pair<size_t, size_t>> list;
    void Add(size_t begin, size_t end)
    {
        if (end > begin)
            list.emplace_back(begin, end);
    }
};

// The end of a line starting at `at` (the position of its LF, or the text's end), and the start of
// the next one.
size_t LineEnd(const std::string& text, size_t at, size_t& next)
{
    const size_t lf = text.find('\n', at);
    if (lf == std::string::npos) {
        next = text.size();
        return text.size();
    }
    next = lf + 1;
    return lf;
}

// The auth-params of a credentials value (folded lines included, quoted strings skipped): the
// value of every "response" parameter, quoted or not.
void MaskCredentials(const std::string& text, size_t begin, size_t end, Spans& spans)
{
    size_t i = begin;
    bool atStart = true; // at the start of the value, or after white space or a comma
    while (i < end) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < end && text[i] != '"'; ++i)
                if (text[i] == '\\')
                    ++i;
            ++i;
            atStart = false;
            continue;
        }
        if (IsSpace(c) || c == ',') {
            atStart = true;
            ++i;
            continue;
        }
        if (!atStart || !IsToken(c)) {
            atStart = false;
            ++i;
            continue;
        }
        const size_t nameAt = i;
        while (i < end && IsToken(text[i]))
            ++i;
        const size_t nameEnd = i;
        size_t j = i;
        while (j < end && IsSpace(text[j]))
            ++j;
        atStart = false;
        if (j >= end || text[j] != '=' || !EqualsNoCase(text, nameAt, nameEnd - nameAt, "response"))
            continue;
        for (++j; j < end && IsSpace(text[j]);)
            ++j;
        if (j < end && text[j] == '"') {
            size_t k = j + 1;
            while (k < end && text[k] != '"')
                k += text[k] == '\\' ? 2 : 1;
            spans.Add(j + 1, k < end ? k : end);
            i = k + 1;
        } else {
            size_t k = j;
            while (k < end && !IsSpace(text[k]) && text[k] != ',')
                ++k;
            spans.Add(j, k);
            i = k;
        }
    }
}

// The header section: Authorization and Proxy-Authorization, names in any case, white space before
// the colon, and their continuation lines. Returns the start of the body.
size_t MaskHeaders(const std::string& text, Spans& spans)
{
    size_t next = 0;
    LineEnd(text, 0, next); // the start line
    size_t at = next;
    while (at < text.size()) {
        size_t after = 0;
        size_t end = LineEnd(text, at, after);
        const size_t contentEnd = (end > at && text[end - 1] == '\r') ? end - 1 : end;
        if (contentEnd == at)
            return after; // the empty line before the body
        // The header runs on over lines that start with white space.
        while (after < text.size() && (text[after] == ' ' || text[after] == '\t'))
            end = LineEnd(text, after, after);
        size_t nameEnd = at;
        while (nameEnd < end && IsToken(text[nameEnd]))
            ++nameEnd;
        size_t colon = nameEnd;
        while (colon < end && (text[colon] == ' ' || text[colon] == '\t'))
            ++colon;
        if (colon < end && text[colon] == ':' &&
            (EqualsNoCase(text, at, nameEnd - at, "authorization") ||
             EqualsNoCase(text, at, nameEnd - at, "proxy-authorization")))
            MaskCredentials(text, colon + 1, end, spans);
        at = after;
    }
    return text.size();
}

// Every "a=crypto" line, and every "a=acap" line (a crypto attribute offered as a capability): the
// key of each "inline:" up to its '|', its ';', white space or the line's end.
void MaskCryptoKeys(const std::string& text, Spans& spans)
{
    for (size_t at = 0; at < text.size();) {
        size_t next = 0;
        const size_t end = LineEnd(text, at, next);
        size_t i = at;
        while (i < end && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        const bool keyed = (end - i >= 8 && EqualsNoCase(text, i, 8, "a=crypto")) ||
                           (end - i >= 6 && EqualsNoCase(text, i, 6, "a=acap"));
        if (keyed) {
            for (size_t k = i + 8; k + 7 <= end; ++k) {
                if (!EqualsNoCase(text, k, 7, "inline:"))
                    continue;
                size_t keyEnd = k + 7;
                while (keyEnd < end && text[keyEnd] != '|' && text[keyEnd] != ';' && !IsSpace(text[keyEnd]))
                    ++keyEnd;
                spans.Add(k + 7, keyEnd);
                k = keyEnd;
            }
        }
        at = next;
    }
}

// A name whose local part (after any prefix) ends in "password", in any case: the catalogue's
// secret fields (password, userPassword, oldPassword, ...).
bool IsPasswordName(const std::string& text, size_t begin, size_t end)
{
    const size_t colon = text.rfind(':', end == 0 ? 0 : end - 1);
    if (colon != std::string::npos && colon >= begin)
        begin = colon + 1;
    return end - begin >= 8 && EqualsNoCase(text, end - 8, 8, "password");
}

bool IsXmlName(char c) { return IsToken(c) || c == ':'; }

// The XML of an INFO body: the text of every password element and the value of every password
// attribute.
void MaskPasswords(const std::string& text, size_t body, Spans& spans)
{
    for (size_t at = text.find('<', body); at != std::string::npos; at = text.find('<', at + 1)) {
        size_t i = at + 1;
        if (i < text.size() && (text[i] == '/' || text[i] == '!' || text[i] == '?'))
            continue;
        const size_t nameAt = i;
        while (i < text.size() && IsXmlName(text[i]))
            ++i;
        const bool passwordElement = i > nameAt && IsPasswordName(text, nameAt, i);
        // Attributes up to the tag's end.
        bool selfClosing = false;
        while (i < text.size() && text[i] != '>') {
            if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '>') {
                selfClosing = true;
                ++i;
                continue;
            }
            if (!IsXmlName(text[i])) {
                ++i;
                continue;
            }
            const size_t attrAt = i;
            while (i < text.size() && IsXmlName(text[i]))
                ++i;
            const size_t attrEnd = i;
            while (i < text.size() && IsSpace(text[i]))
                ++i;
            if (i >= text.size() || text[i] != '=')
                continue;
            for (++i; i < text.size() && IsSpace(text[i]);)
                ++i;
            if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
                continue;
            const char quote = text[i];
            const size_t valueEnd = text.find(quote, i + 1);
            const size_t stop = valueEnd == std::string::npos ? text.size() : valueEnd;
            if (IsPasswordName(text, attrAt, attrEnd))
                spans.Add(i + 1, stop);
            i = stop + 1;
        }
        if (!passwordElement || selfClosing || i >= text.size())
            continue;
        const size_t content = i + 1;
        size_t contentEnd = text.find('<', content);
        if (text.compare(content, 9, "<![CDATA[") == 0) {
            const size_t cdataEnd = text.find("]]>", content + 9);
            spans.Add(content + 9, cdataEnd == std::string::npos ? text.size() : cdataEnd);
            continue;
        }
        spans.Add(content, contentEnd == std::string::npos ? text.size() : contentEnd);
    }
}

bool IsInfoRequest(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && IsToken(text[i]))
        ++i;
    return i < text.size() && text[i] == ' ' && EqualsNoCase(text, 0, i, "info");
}

// The message with the digest responses, SDES keys and (in an INFO body) password fields replaced
// by the mask; every other byte unchanged.
std::string MaskSipSecrets(const std::string& message)
{
    Spans spans;
    const size_t body = MaskHeaders(message, spans);
    MaskCryptoKeys(message, spans);
    if (IsInfoRequest(message))
        MaskPasswords(message, body, spans);
    if (spans.list.empty())
        return message;
    std::sort(spans.list.begin(), spans.list.end());
    std::string out;
    out.reserve(message.size());
    size_t at = 0;
    for (const auto& span : spans.list) {
        if (span.first < at)
            continue;
        out.append(message, at, span.first - at);
        out += kMask;
        at = span.second;
    }
    out.append(message, at, std::string::npos);
    return out;
}

} // namespace

CSipMessageTrace::CSipMessageTrace(const Utils::CStringW& logDirectory) : m_folder(logDirectory)
{
    if (!m_folder.IsEmpty() && !m_folder.EndsWith(L"/"))
        m_folder += L"/";
    m_sink.SetFileName(m_folder + kFileName, kMaxSize);
}

CSipMessageTrace::~CSipMessageTrace() { End(); }

void CSipMessageTrace::Start()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The folder of the trace and its backups are the owner's alone.
    // A log folder that does not exist yet is made whole, each missing level as private as the last.
    for (int slash = m_folder.Find(L'/', 1); slash > 0; slash = m_folder.Find(L'/', slash + 1)) {
        const Utils::CStringW level = m_folder.Left(static_cast<unsigned int>(slash));
        if (!Utils::CDir::Exists(level))
            Utils::CDir::Create(level, Utils::CFileLogger::kFolderMode);
    }
    if (m_started)
        m_sink.End();
    m_started = m_sink.Start();
}

void CSipMessageTrace::End()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sink.End();
    m_started = false;
}

void CSipMessageTrace::Backup()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!Utils::CDir::Exists(m_sink.GetBackupFolder()))
        Utils::CDir::Create(m_sink.GetBackupFolder(), Utils::CFileLogger::kFolderMode);
    m_sink.Backup();
}

bool CSipMessageTrace::IsStarted() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_started;
}

void CSipMessageTrace::Write(bool sent, const char* bytes, int length, const char* address, uint16_t port)
{
    Utils::CLogger& logger = Utils::CLogger::Instance();
    if (logger.GetLogLevel() < Utils::eLOG_DEBUG || !m_started)
        return;
    const std::string message = MaskSipSecrets(bytes != nullptr && length > 0 ? std::string(bytes, length)
                                                                                : std::string());
    const Utils::CTransportAddress peer(Utils::UTF8ToUnicode(address != nullptr ? address : ""), port);
    wchar_t header[160];
    Support::swprintf(header, 160, sent ? L"SENT to %ls. Length= %d.\n{\n" : L"RECEIVED from %ls. Length= %d.\n{\n",
                      static_cast<Utils::CStringW>(peer).GetBuffer(), length < 0 ? 0 : length);
    header[159] = 0;
    // Header line, message and closing brace go to the sink in one piece: the stamp prefixes the
    // header line only, and no other entry can come between them.
    Utils::CStringW entry(header);
    entry += Utils::UTF8ToUnicode(message.data(), static_cast<int>(message.size()));
    entry += L"}\n\n";
    static const int category = Utils::CLogger::CategoryStringToEnum(L"SIGNAL");
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_started)
        return;
    logger.Log(category, &m_sink, entry.GetBuffer(), Utils::eLOG_DEBUG, true, 0);
}

} // namespace Control
