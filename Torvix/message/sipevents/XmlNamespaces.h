#pragma once
// Element names by namespace for the body readers: the core's XML reader knows only prefixed names,
// so the declarations in scope follow the reader's cursor here, and an element is known by its
// namespace and local name whatever prefix its writer chose.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Markup.h"
#include "core/StringW.h"

namespace SipEvents {

extern const wchar_t* const kPidfNamespace;        // RFC 3863
extern const wchar_t* const kDataModelNamespace;   // RFC 4479
extern const wchar_t* const kRpidNamespace;        // RFC 4480
extern const wchar_t* const kRpidStatusNamespace;  // the draft form that put activities in the status
extern const wchar_t* const kRlmiNamespace;        // RFC 4662

// A name resolved against the declarations in scope. An unprefixed name without a default
// namespace has none (m_bNoNamespace) and is taken as belonging to whatever vocabulary is expected.
struct SElementName {
    Utils::CStringW m_strNamespace;
    Utils::CStringW m_strLocal;
    bool m_bNoNamespace = false;
    bool m_bUnbound = false; // a prefix that no declaration and no known convention binds

    // The namespace one of the given (a null-terminated list).
    bool In(const wchar_t* const* namespaces) const;
    // Local name equal and the namespace one of the given.
    bool Is(const wchar_t* local, const wchar_t* const* namespaces) const { return m_strLocal == local && In(namespaces); }
};

// The declarations of the elements from the root to the cursor.
class CNamespaceScope {
public:
    // Brings the declarations of the element under the cursor into scope; Leave undoes it.
    void Enter(const XML::CMarkup& xml);
    void Leave();
    // The name of the element under the cursor, which must have been entered.
    SElementName Resolve(const XML::CMarkup& xml) const;

private:
    void Bind(std::wstring prefix, const Utils::CStringW& uri);
    const Utils::CStringW* Lookup(const Utils::CStringW& prefix) const;

    // Each prefix (empty for the default namespace) with its declarations in scope, innermost
    // last, so that a lookup costs the same however many are in scope.
    std::unordered_map<std::wstring, std::vector<Utils::CStringW>> m_byPrefix;
    std::vector<std::wstring> m_bindings; // the prefixes in the order they were declared
    std::vector<std::size_t> m_marks;
};

// Enters the element under the cursor for as long as it lives, and names it.
class CElementScope {
public:
    CElementScope(CNamespaceScope& scope, const XML::CMarkup& xml) : m_scope(scope)
    {
        m_scope.Enter(xml);
        m_name = m_scope.Resolve(xml);
    }
    ~CElementScope() { m_scope.Leave(); }
    CElementScope(const CElementScope&) = delete;
    CElementScope& operator=(const CElementScope&) = delete;

    const SElementName& Name() const { return m_name; }
    bool Is(const wchar_t* local, const wchar_t* const* namespaces) const { return m_name.Is(local, namespaces); }

private:
    CNamespaceScope& m_scope;
    SElementName m_name;
};

} // namespace SipEvents
