#include "Client/Contacts/LocalABSearchElementGenerator.h"

#include <cwctype>

#include "Client/AddressBook/ABLabels.h"
#include "Client/AddressBook/ABPerson.h"

namespace Client {

namespace {

using Element = std::shared_ptr<ABSearchElement>;

Element Compare(const char* property, ABValue value, ABSearchComparison comparison)
{
    return ABPerson::searchElementForProperty(property, "", "", std::move(value), comparison);
}

Element Join(ABSearchConjunction conjunction, std::vector<Element> children)
{
    return ABSearchElement::searchElementForConjunction(conjunction, std::move(children));
}

// The first UTF-8 character as a code point; 0 for none or a broken one.
wint_t FirstCharacter(const std::string& text)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    if (n == 0)
        return 0;
    if (s[0] < 0x80)
        return s[0];
    const int length = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : s[0] >= 0xC0 ? 2 : 0;
    if (length == 0 || n < static_cast<size_t>(length))
        return 0;
    wint_t c = s[0] & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (s[i] & 0x3F);
    }
    return c;
}

} // namespace

bool LocalABSearchElementGenerator::hasLeadingNumberInString(const std::string& text)
{
    const wint_t c = FirstCharacter(text);
    if (c == 0)
        return false;
    if (c < 128)
        return c >= '0' && c <= '9';
    return std::iswdigit(c) != 0;
}

Element LocalABSearchElementGenerator::NameSearchElement(const char* property, size_t start, size_t end) const
{
    if (start == end)
        return nullptr;
    std::vector<Element> terms;
    for (size_t i = start; i < end; ++i) {
        // This word begins the value or one of its words; every other one begins a later word.
        std::vector<Element> all;
        all.push_back(Join(kABSearchOr, {Compare(property, m_SearchWords[i], kABPrefixMatchCaseInsensitive),
                                         Compare(property, " " + m_SearchWords[i], kABContainsSubStringCaseInsensitive)}));
        for (size_t j = start; j < end; ++j)
            if (j != i)
                all.push_back(Compare(property, " " + m_SearchWords[j], kABContainsSubStringCaseInsensitive));
        terms.push_back(Join(kABSearchAnd, std::move(all)));
    }
    return Join(kABSearchOr, std::move(terms));
}

Element LocalABSearchElementGenerator::FullNameSearchElement() const
{
    const size_t n = m_SearchWords.size();
    std::vector<Element> splits;
    for (size_t k = 0; k <= n; ++k) {
        Element first = NameSearchElement(kABFirstNameProperty, 0, k);
        Element last = NameSearchElement(kABLastNameProperty, k, n);
        if (!first && !last)
            continue;
        std::vector<Element> parts;
        if (first)
            parts.push_back(first);
        if (last)
            parts.push_back(last);
        parts.push_back(Compare(kABPersonFlags, int64_t(kABShowAsPerson), kABBitsInBitFieldMatch));
        splits.push_back(Join(kABSearchAnd, std::move(parts)));
    }
    return splits.empty() ? nullptr : Join(kABSearchOr, std::move(splits));
}

Element LocalABSearchElementGenerator::OrganizationSearchElement() const
{
    Element name = NameSearchElement(kABOrganizationProperty, 0, m_SearchWords.size());
    if (!name)
        return nullptr;
    return Join(kABSearchAnd, {name, Compare(kABPersonFlags, int64_t(kABShowAsCompany), kABBitsInBitFieldMatch)});
}

Element LocalABSearchElementGenerator::generateABSearchElementForName() const
{
    if (m_SearchWords.empty())
        return nullptr;
    std::vector<Element> parts;
    if (Element full = FullNameSearchElement())
        parts.push_back(full);
    if (Element company = OrganizationSearchElement())
        parts.push_back(company);
    return Join(kABSearchOr, std::move(parts));
}

Element LocalABSearchElementGenerator::generateABSearchElementForPhone() const
{
    if (m_SearchWords.empty())
        return nullptr;
    std::vector<Element> words;
    for (const std::string& w : m_SearchWords)
        words.push_back(Compare(kABPhoneProperty, w, kABPrefixMatchCaseInsensitive));
    return Join(kABSearchOr, std::move(words));
}

std::string ContactNumberLabelTranslator::translateLabel(const std::string& title)
{
    // The menus' titles are the English texts of the address book's labels.
    return ABLabels::labelForLocalizedText(title, "en");
}

} // namespace Client
