#include "message/sipevents/XmlNamespaces.h"

#include <cwchar>

#include "message/sipevents/RichPresenceEvent.h"

namespace SipEvents {

const wchar_t* const kPidfNamespace = L"urn:ietf:params:xml:ns:pidf";
const wchar_t* const kDataModelNamespace = L"urn:ietf:params:xml:ns:pidf:data-model";
const wchar_t* const kRpidNamespace = L"urn:ietf:params:xml:ns:pidf:rpid";
const wchar_t* const kRpidStatusNamespace = L"urn:ietf:params:xml:ns:pidf:status:rpid-status";
const wchar_t* const kRlmiNamespace = L"urn:ietf:params:xml:ns:rlmi";

namespace {

// Prefixes that some servers use without declaring them, read as they conventionally stand.
const wchar_t* ConventionalNamespace(const Utils::CStringW& prefix)
{
    if (prefix == L"r" || prefix == L"rpid")
        return kRpidNamespace;
    if (prefix == L"ep")
        return kRpidStatusNamespace;
    if (prefix == L"dm")
        return kDataModelNamespace;
    if (prefix == L"kpas")
        return kExtendedStateNamespace;
    if (prefix == L"kvav")
        return kAvailabilityNamespace;
    return nullptr;
}

const wchar_t kDeclaration[] = L"xmlns";
constexpr int kDeclarationLength = 5;

} // namespace

bool SElementName::In(const wchar_t* const* namespaces) const
{
    if (m_bUnbound)
        return false;
    if (m_bNoNamespace)
        return true;
    for (; *namespaces != nullptr; ++namespaces)
        if (m_strNamespace == *namespaces)
            return true;
    return false;
}

void CNamespaceScope::Enter(const XML::CMarkup& xml)
{
    m_marks.push_back(m_bindings.size());
    for (const XML::CMarkup::SAttrib& attrib : xml.GetAttribs()) {
        const wchar_t* text = attrib.name.GetBuffer();
        if (std::wcsncmp(text, kDeclaration, kDeclarationLength) != 0)
            continue;
        if (text[kDeclarationLength] == L'\0')
            Bind(std::wstring(), attrib.value);
        else if (text[kDeclarationLength] == L':' && text[kDeclarationLength + 1] != L'\0')
            Bind(std::wstring(text + kDeclarationLength + 1), attrib.value);
    }
}

void CNamespaceScope::Bind(std::wstring prefix, const Utils::CStringW& uri)
{
    auto& uris = m_byPrefix[prefix];
    uris.push_back(uri);
    m_bindings.push_back(std::move(prefix));
}

void CNamespaceScope::Leave()
{
    if (m_marks.empty())
        return;
    while (m_bindings.size() > m_marks.back()) {
        auto uris = m_byPrefix.find(m_bindings.back());
        uris->second.pop_back();
        if (uris->second.empty())
            m_byPrefix.erase(uris);
        m_bindings.pop_back();
    }
    m_marks.pop_back();
}

const Utils::CStringW* CNamespaceScope::Lookup(const Utils::CStringW& prefix) const
{
    // The innermost declaration of the prefix: the last of its stack.
    const auto uris = m_byPrefix.find(std::wstring(prefix.GetBuffer(), static_cast<size_t>(prefix.GetLength())));
    return uris == m_byPrefix.end() ? nullptr : &uris->second.back();
}

SElementName CNamespaceScope::Resolve(const XML::CMarkup& xml) const
{
    SElementName name;
    Utils::CStringW tag = xml.GetTagName();
    int colon = tag.Find(L':');
    if (colon < 0) {
        name.m_strLocal = tag;
        const Utils::CStringW* uri = Lookup(Utils::CStringW());
        // xmlns="" takes the default away again.
        if (uri == nullptr || uri->IsEmpty())
            name.m_bNoNamespace = true;
        else
            name.m_strNamespace = *uri;
        return name;
    }
    Utils::CStringW prefix(tag.GetBuffer(), colon);
    name.m_strLocal = Utils::CStringW(tag.GetBuffer() + colon + 1);
    const Utils::CStringW* uri = Lookup(prefix);
    if (uri != nullptr && !uri->IsEmpty()) {
        name.m_strNamespace = *uri;
    } else if (const wchar_t* conventional = ConventionalNamespace(prefix)) {
        name.m_strNamespace = conventional;
    } else {
        name.m_bUnbound = true;
    }
    return name;
}

} // namespace SipEvents
