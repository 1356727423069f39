#include "Client/Contacts/LDAPSearchQueryGenerator.h"

#include "Client/Contacts/LDAPConstants.h"

namespace Client {

std::string LDAPSearchQueryGenerator::escapeAssertionValue(std::string_view value)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        if (c == '*' || c == '(' || c == ')' || c == '\\' || c == '\0') {
            const auto u = static_cast<unsigned char>(c);
            out += '\\';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> LDAPSearchQueryGenerator::CompoundSearchString(const char* property, size_t start,
                                                                          size_t end) const
{
    if (start == end)
        return std::nullopt;
    const std::string p(property);
    if (end - start == 1)
        return "(" + p + "=" + escapeAssertionValue(m_SearchWords[start]) + "*)";
    // One term per word that may begin the value; the others follow it in their order.
    std::string part = "(|";
    for (size_t i = start; i < end; ++i) {
        part += "(" + p + "=" + escapeAssertionValue(m_SearchWords[i]) + "*";
        for (size_t j = start; j < end; ++j)
            if (j != i)
                part += " " + escapeAssertionValue(m_SearchWords[j]) + "*";
        part += ")";
    }
    return part + ")";
}

std::optional<std::string> LDAPSearchQueryGenerator::generateSearchQuery() const
{
    const size_t n = m_SearchWords.size();
    if (n == 0)
        return std::nullopt;
    std::vector<std::string> children;
    for (size_t k = 0; k <= n; ++k) {
        const std::optional<std::string> given = CompoundSearchString(kLDAPFirstNameProperty, 0, k);
        const std::optional<std::string> sur = CompoundSearchString(kLDAPLastNameProperty, k, n);
        if (given && sur)
            children.push_back("(&" + *given + *sur + ")");
        else if (given)
            children.push_back(*given);
        else if (sur)
            children.push_back(*sur);
    }
    if (children.size() == 1)
        return children.front();
    std::string filter = "(|";
    for (const std::string& c : children)
        filter += c;
    return filter + ")";
}

} // namespace Client
