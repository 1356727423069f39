#include "config/ConfigurationCache.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "core/File.h"
#include "core/Logger.h"
#include "core/Serializable.h"
#include "core/TextConversion.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigTypes.h"

namespace Config {
namespace {

const wchar_t* const kSealedValueTag = L"<value sealed=\"1\">";

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

std::string ToUtf8(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(text));
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

// A surrogate or a value above U+10FFFF has no UTF-8 form that a reader accepts.
bool IsUnencodable(wchar_t c)
{
    const auto code = static_cast<uint32_t>(c);
    return (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF;
}

// The text with every character that UTF-8 cannot carry replaced by U+FFFD; true when one was.
bool ReplaceUnencodable(Utils::CStringW& text)
{
    const wchar_t* p = text;
    const int length = text.GetLength();
    int i = 0;
    while (i < length && !IsUnencodable(p[i]))
        ++i;
    if (i == length)
        return false;
    std::wstring out(p, p + length);
    for (wchar_t& c : out)
        if (IsUnencodable(c))
            c = L'\xFFFD';
    text = Utils::CStringW(out.c_str(), static_cast<int>(out.size()));
    return true;
}

// A source's texts as they can be stored; each replacement is logged by name (values may be secret).
Msg::CConfigData StorableData(const Utils::CStringW& source, const Msg::CConfigData& data)
{
    Msg::CConfigData storable = data;
    if (ReplaceUnencodable(storable.version))
        Log().Warning(kLogCategory, L"ConfigurationCache: the version of %ls holds a character UTF-8 cannot carry; "
                                    L"stored with U+FFFD.\n", static_cast<const wchar_t*>(source));
    for (unsigned int i = 0; i < storable.parameter.GetSize(); ++i) {
        Msg::CStringParameter& item = storable.parameter[i];
        const bool name = ReplaceUnencodable(item.name);
        if (ReplaceUnencodable(item.value) || name)
            Log().Warning(kLogCategory, L"ConfigurationCache: parameter %ls of %ls holds a character UTF-8 cannot "
                                        L"carry; stored with U+FFFD.\n",
                          static_cast<const wchar_t*>(item.name), static_cast<const wchar_t*>(source));
    }
    return storable;
}

void AppendEscaped(std::wstring& out, const Utils::CStringW& text)
{
    const wchar_t* p = text;
    for (int i = 0; i < text.GetLength(); ++i) {
        switch (p[i]) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        default: out += IsUnencodable(p[i]) ? L'\xFFFD' : p[i]; break;
        }
    }
}

// Undoes the escaping; an "&" that starts no known reference stays as it is, so files written
// before values were escaped read as they did.
Utils::CStringW Unescape(const Utils::CStringW& text)
{
    if (text.Find(L'&') < 0)
        return text;
    std::wstring out;
    const wchar_t* p = text;
    const int length = text.GetLength();
    for (int i = 0; i < length; ++i) {
        if (p[i] == L'&') {
            int semicolon = text.Find(L';', i);
            if (semicolon > i && semicolon - i <= 10) {
                std::wstring name(p + i + 1, p + semicolon);
                wchar_t c = 0;
                if (name == L"amp") c = L'&';
                else if (name == L"lt") c = L'<';
                else if (name == L"gt") c = L'>';
                else if (name == L"quot") c = L'"';
                else if (name == L"apos") c = L'\'';
                else if (name.size() > 1 && name[0] == L'#') {
                    unsigned long code = 0;
                    bool hex = name[1] == L'x' || name[1] == L'X';
                    size_t k = hex ? 2 : 1;
                    bool digits = k < name.size();
                    for (; k < name.size() && digits; ++k) {
                        wchar_t d = name[k];
                        int v = d >= L'0' && d <= L'9' ? d - L'0'
                                : hex && d >= L'a' && d <= L'f' ? d - L'a' + 10
                                : hex && d >= L'A' && d <= L'F' ? d - L'A' + 10 : -1;
                        if (v < 0)
                            digits = false;
                        else
                            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(v);
                    }
                    if (digits && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                        c = static_cast<wchar_t>(code);
                }
                if (c != 0) {
                    out += c;
                    i = semicolon;
                    continue;
                }
            }
        }
        out += p[i];
    }
    return Utils::CStringW(out.c_str(), static_cast<int>(out.size()));
}

// GetElement that also hands back the start tag, so that a sealed value can be told apart.
bool GetElementWithTag(const Utils::CStringW& text, Utils::CStringW& out, const wchar_t* tag, int& position,
                       Utils::CStringW* startTag)
{
    Utils::CStringW open = Utils::CStringW(L"<") + tag;
    int start = text.Find(static_cast<const wchar_t*>(open), position);
    if (start < 0)
        return false;
    int close = text.Find(L'>', start);
    if (close < 0)
        return false;
    if (startTag != nullptr)
        *startTag = text.Mid(start, close - start + 1);
    if (close > 0 && text.GetAt(close - 1) == L'/') {
        out.Empty();
        return true;
    }
    Utils::CStringW end = Utils::CStringW(L"</") + tag + L">";
    int endAt = text.Find(static_cast<const wchar_t*>(end), close + 1);
    if (endAt < 0)
        return false;
    out = text.Mid(close + 1, endAt - close - 1);
    position = endAt + end.GetLength();
    return true;
}

} // namespace

CConfigurationCache::CConfigurationCache() = default;
CConfigurationCache::~CConfigurationCache() = default;

void CConfigurationCache::SetStoragePath(const Utils::CStringW& folder) { m_sFileName = folder + kFileName; }

Utils::CStringW CConfigurationCache::GetFileName()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    return m_sFileName;
}

void CConfigurationCache::SetKeyFile(const Utils::CStringW& path)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_pSecretBox = std::make_unique<CSecretBox>(ToUtf8(path));
}

void CConfigurationCache::SetSecureNames(const std::vector<Utils::CStringW>& names)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_SecureNames.clear();
    for (const Utils::CStringW& name : names)
        if (!name.IsEmpty())
            m_SecureNames.insert(std::wstring(static_cast<const wchar_t*>(name), static_cast<size_t>(name.GetLength())));
}

bool CConfigurationCache::IsSecureName(const Utils::CStringW& name) const
{
    Utils::CStringW trimmed = name;
    trimmed.Trim();
    return m_SecureNames.count(std::wstring(static_cast<const wchar_t*>(trimmed),
                                            static_cast<size_t>(trimmed.GetLength()))) != 0;
}

int CConfigurationCache::FindSourceLocked(const Utils::CStringW& name) const
{
    for (size_t i = 0; i < m_Sources.size(); ++i)
        if (m_Sources[i].m_sSourceName == name)
            return static_cast<int>(i);
    return -1;
}

int CConfigurationCache::FindSource(Utils::CStringW& name)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    return FindSourceLocked(name);
}

int CConfigurationCache::GetCachedParameters(Utils::CStringW name, Msg::CConfigData& data)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    if (name.IsEmpty())
        return eRC_INVALID_ARGUMENT;
    int index = FindSourceLocked(name);
    if (index < 0)
        return eRC_NOT_FOUND;
    data = m_Sources[static_cast<size_t>(index)].m_Data;
    return eRC_SUCCESS;
}

int CConfigurationCache::SetCachedParameters(Utils::CStringW name, const Msg::CConfigData& data)
{
    if (name.IsEmpty())
        return eRC_INVALID_ARGUMENT;
    ReplaceUnencodable(name);
    // Held as the file will give it back at the next start.
    const Msg::CConfigData storable = StorableData(name, data);
    Utils::CSyncAutoLock guard(m_CacheLock);
    int index = FindSourceLocked(name);
    if (index < 0) {
        m_Sources.push_back({name, storable});
        m_bSaveNeeded = true;
    } else if (m_Sources[static_cast<size_t>(index)].m_Data != storable) {
        m_Sources[static_cast<size_t>(index)].m_Data = storable;
        m_bSaveNeeded = true;
    }
    return eRC_SUCCESS;
}

void CConfigurationCache::RemoveCachedParameter(const Msg::CStringParameter& item)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    for (CachedSource& source : m_Sources) {
        for (unsigned int i = 0; i < source.m_Data.parameter.GetSize(); ++i) {
            if (source.m_Data.parameter[i] == item) {
                source.m_Data.parameter.RemoveAt(i);
                m_bSaveNeeded = true;
                break;
            }
        }
    }
}

void CConfigurationCache::Clear()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_Sources.clear();
    m_bSaveNeeded = true;
}

bool CConfigurationCache::FindElementStart(const Utils::CStringW& text, const wchar_t* tag, int& position)
{
    Utils::CStringW open = Utils::CStringW(L"<") + tag + L">";
    int at = text.Find(static_cast<const wchar_t*>(open), position);
    if (at < 0)
        return false;
    position = at;
    return true;
}

bool CConfigurationCache::FindElementEnd(const Utils::CStringW& text, const wchar_t* tag, int& position)
{
    Utils::CStringW close = Utils::CStringW(L"</") + tag + L">";
    int at = text.Find(static_cast<const wchar_t*>(close), position);
    if (at < 0)
        return false;
    position = at;
    return true;
}

bool CConfigurationCache::GetElement(const Utils::CStringW& text, Utils::CStringW& out, const wchar_t* tag,
                                     int& position)
{
    return GetElementWithTag(text, out, tag, position, nullptr);
}

void CConfigurationCache::Serialize(Utils::CStringW& text)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    std::wstring out = L"<ConfigCache xmlns=\"";
    out += Utils::CSerializable::kEndpointApiNamespace;
    out += L"\">\r\n";
    for (const CachedSource& source : m_Sources) {
        out += L"<source>\r\n<name>";
        AppendEscaped(out, source.m_sSourceName);
        out += L"</name>\r\n<data>\r\n\t<version>";
        AppendEscaped(out, source.m_Data.version);
        out += L"</version>\r\n";
        for (unsigned int i = 0; i < source.m_Data.parameter.GetSize(); ++i) {
            const Msg::CStringParameter& item = source.m_Data.parameter[i];
            Utils::CStringW value = item.value;
            bool sealed = false;
            if (IsSecureName(item.name)) {
                // Held as the adaptors deliver it; at rest only the cache's own sealed form.
                Utils::CStringW plain = value;
                if (!OpenSecureValue(plain) || m_pSecretBox == nullptr || !m_pSecretBox->Seal(plain, item.name, value)) {
                    Log().Error(kLogCategory, L"ConfigurationCache: could not seal the value of %ls; left out of the file.\n",
                                static_cast<const wchar_t*>(item.name));
                    continue;
                }
                sealed = true;
            }
            out += L"\t<parameter>\r\n\t\t<name>";
            AppendEscaped(out, item.name);
            out += L"</name>\r\n\t\t";
            out += sealed ? kSealedValueTag : L"<value>";
            AppendEscaped(out, value);
            out += L"</value>\r\n\t</parameter>\r\n";
        }
        out += L"</data>\r\n</source>\r\n";
    }
    out += L"</ConfigCache>";
    text = Utils::CStringW(out.c_str(), static_cast<int>(out.size()));
}

bool CConfigurationCache::Deserialize(const Utils::CStringW& text)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_Sources.clear();
    bool intact = text.BeginsWith(L"<ConfigCache") && text.EndsWith(L"</ConfigCache>");
    int position = 0;
    while (true) {
        if (!FindElementStart(text, L"source", position))
            break;
        CachedSource source;
        Utils::CStringW version;
        int end = 0;
        bool found = GetElement(text, source.m_sSourceName, L"name", position);
        int dataAt = position;
        found = found && FindElementStart(text, L"data", dataAt);
        end = dataAt;
        found = found && FindElementEnd(text, L"data", end);
        position = dataAt;
        found = found && GetElement(text, version, L"version", position);
        if (!found) {
            intact = false;
            break;
        }
        source.m_sSourceName = Unescape(source.m_sSourceName);
        source.m_Data.version = Unescape(version);
        while (true) {
            int at = position;
            if (!FindElementStart(text, L"parameter", at))
                break;
            if (at >= end) {
                position = end;
                break;
            }
            position = at;
            Msg::CStringParameter item;
            Utils::CStringW startTag;
            if (!GetElement(text, item.name, L"name", position) ||
                !GetElementWithTag(text, item.value, L"value", position, &startTag)) {
                intact = false;
                break;
            }
            item.name = Unescape(item.name);
            item.value = Unescape(item.value);
            if (startTag == kSealedValueTag) {
                Utils::CStringW plain;
                if (m_pSecretBox == nullptr || !m_pSecretBox->Open(item.value, item.name, plain) ||
                    !SealSecureValue(plain)) {
                    Log().Error(kLogCategory, L"ConfigurationCache: the sealed value of %ls cannot be opened; dropped.\n",
                                static_cast<const wchar_t*>(item.name));
                    continue;
                }
                item.value = plain;
            } else if (IsSecureName(item.name) && !item.value.IsEmpty()) {
                m_bFoundLegacySecret = true;
            }
            source.m_Data.parameter.Add(item);
        }
        if (position < end)
            position = end;
        m_Sources.push_back(source);
    }
    return intact;
}

void CConfigurationCache::SetAsideLocked(const std::string& path, const wchar_t* reason)
{
    std::string aside;
    const bool moved = Utils::SetFileAside(path, &aside);
    m_Sources.clear();
    Log().Error(kLogCategory, L"ConfigurationCache: %ls %ls; %ls, using defaults.\n",
                static_cast<const wchar_t*>(m_sFileName), reason,
                moved ? static_cast<const wchar_t*>(Utils::UTF8ToUnicode(("kept aside as " + aside).c_str()))
                      : L"could not move it aside");
}

int CConfigurationCache::Read()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    std::string path = ToUtf8(m_sFileName);
    // A writer killed in the middle of a save left its temporary file behind.
    Utils::RemoveStaleTemporaries(path);
    std::string bytes;
    const size_t limit = m_nMaxFileBytes.load();
    switch (Utils::ReadFileBounded(path, limit, bytes)) {
    case Utils::eFILE_READ_MISSING:
        return 0;
    case Utils::eFILE_READ_TOO_LARGE:
        // Kept for a look, and out of the way of the next save.
        SetAsideLocked(path, L"is larger than a cache file may be");
        return 1;
    case Utils::eFILE_READ_FAILED:
        Log().Error(kLogCategory, L"ConfigurationCache: cannot read %ls.\n", static_cast<const wchar_t*>(m_sFileName));
        return 1;
    case Utils::eFILE_READ_OK:
        break;
    }
    m_bFoundLegacySecret = false;
    Utils::CStringW text;
    if (!Utils::DecodeUTF8Strictly(bytes.data(), bytes.size(), text)) {
        SetAsideLocked(path, L"is not UTF-8");
        return 0;
    }
    if (!Deserialize(text)) {
        SetAsideLocked(path, L"does not parse");
        return 0;
    }
    if (m_bFoundLegacySecret) {
        // Secrets found in the old scrambled form are rewritten sealed at once.
        m_bSaveNeeded = true;
        Save();
    }
    return 0;
}

int CConfigurationCache::Save()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    std::string path = ToUtf8(m_sFileName);
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        EnsurePrivateFolder(path.substr(0, slash));
    Utils::CStringW text;
    Serialize(text);
    const std::string bytes = ToUtf8(text);
    const size_t limit = m_nMaxFileBytes.load();
    if (bytes.size() > limit) {
        // The next start would refuse it and lose every source: the file in place stays.
        Log().Error(kLogCategory, L"ConfigurationCache: %ls not saved: %llu bytes, more than the %llu a cache file may hold.\n",
                    static_cast<const wchar_t*>(m_sFileName), static_cast<unsigned long long>(bytes.size()),
                    static_cast<unsigned long long>(limit));
        return 1;
    }
    if (!Utils::WriteFileAtomically(path, bytes.data(), bytes.size())) {
        Log().Error(kLogCategory, L"ConfigurationCache: cannot write %ls.\n", static_cast<const wchar_t*>(m_sFileName));
        return 1;
    }
    m_bSaveNeeded = false;
    return 0;
}

} // namespace Config
