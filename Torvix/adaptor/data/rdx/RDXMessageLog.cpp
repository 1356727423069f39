#include "adaptor/data/rdx/RDXMessageLog.h"

#include <string>

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {

struct Form {
    const wchar_t* open;  // "<" or "&lt;"
    const wchar_t* close; // ">" or "&gt;"
};
const Form kForms[] = {{L"<", L">"}, {L"&lt;", L"&gt;"}};

bool IsNameChar(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'_'; }

// Masks the content of the element that starts at the tag ending at contentStart, up to its
// closing tag; returns where to go on.
size_t MaskUntil(std::wstring& text, size_t contentStart, const std::wstring& closing)
{
    const size_t end = text.find(closing, contentStart);
    if (end == std::wstring::npos)
        return contentStart;
    text.replace(contentStart, end - contentStart, CRDXMessageLog::kHidden);
    return contentStart + wcslen(CRDXMessageLog::kHidden) + closing.size();
}

} // namespace

CRDXMessageLog::CRDXMessageLog() = default;

bool CRDXMessageLog::Trace(int category, const wchar_t* text, int level, const Utils::CDateTime* stamp)
{
    if (text == nullptr)
        return Utils::CFileLogger::Trace(category, text, level, stamp);
    const Utils::CStringW masked = MaskSecrets(text, [this](const Utils::CStringW& name) { return IsSecret(name); });
    return Utils::CFileLogger::Trace(category, masked.GetBuffer(), level, stamp);
}

void CRDXMessageLog::LoadSecretNames()
{
    std::set<std::wstring> names;
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT; ++id) {
        const wchar_t* name = Config::GetParamNameFromParamEnum(id);
        if (name != nullptr && *name != 0 && config->IsSecure(id))
            names.insert(name);
    }
    SetSecretNames(std::move(names));
}

void CRDXMessageLog::SetSecretNames(std::set<std::wstring> names)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_secretNames = std::move(names);
}

bool CRDXMessageLog::IsSecret(const Utils::CStringW& name)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return name.GetBuffer() != nullptr && m_secretNames.count(name.GetBuffer()) > 0;
}

Utils::CStringW CRDXMessageLog::MaskSecrets(const Utils::CStringW& input, const SecretTest& isSecret)
{
    std::wstring text = input.GetBuffer() != nullptr ? input.GetBuffer() : L"";
    for (const Form& form : kForms) {
        const std::wstring open = form.open;
        const std::wstring close = form.close;
        size_t at = 0;
        while ((at = text.find(open, at)) != std::wstring::npos) {
            size_t nameEnd = at + open.size();
            while (nameEnd < text.size() && IsNameChar(text[nameEnd]))
                ++nameEnd;
            const std::wstring tag = text.substr(at + open.size(), nameEnd - at - open.size());
            if (tag.empty() || text.compare(nameEnd, close.size(), close) != 0) {
                at += open.size();
                continue;
            }
            const size_t content = nameEnd + close.size();
            if (tag == L"name") {
                // <name>N</name> ... <value>V</value>: V is hidden when N is secret.
                const std::wstring nameClose = open + L"/name" + close;
                const size_t nameStop = text.find(nameClose, content);
                if (nameStop == std::wstring::npos) {
                    at = content;
                    continue;
                }
                const Utils::CStringW name(text.substr(content, nameStop - content).c_str());
                at = nameStop + nameClose.size();
                if (!isSecret(name))
                    continue;
                const std::wstring valueOpen = open + L"value" + close;
                const size_t value = text.find(valueOpen, at);
                const size_t nextName = text.find(open + L"name" + close, at);
                if (value != std::wstring::npos && (nextName == std::wstring::npos || value < nextName))
                    at = MaskUntil(text, value + valueOpen.size(), open + L"/value" + close);
                continue;
            }
            if (isSecret(Utils::CStringW(tag.c_str())))
                at = MaskUntil(text, content, open + L"/" + tag + close);
            else
                at = content;
        }
    }
    return Utils::CStringW(text.c_str());
}

} // namespace RDX
