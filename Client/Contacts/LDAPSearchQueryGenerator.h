#pragma once
// The LDAP filters of the directory search: the executor's filter for the words of the search
// text, with the words divided between given name and surname at every point, and the transfer
// window's filter for one name. Every word enters a filter escaped as an assertion value, so a
// name holding "*", "(", ")" or "\" stays a name and cannot change what the filter asks.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Client {

class LDAPSearchQueryGenerator {
public:
    explicit LDAPSearchQueryGenerator(std::vector<std::string> searchWords) : m_SearchWords(std::move(searchWords)) {}

    // None when there are no words.
    std::optional<std::string> generateSearchQuery() const;

    // The value with "*", "(", ")", "\" and NUL written as "\" and two hexadecimal digits.
    static std::string escapeAssertionValue(std::string_view value);

private:
    std::optional<std::string> CompoundSearchString(const char* property, size_t start, size_t end) const;

    std::vector<std::string> m_SearchWords;
};

} // namespace Client
