/*
 * Builds the nodes of a search tree: leaves that compare one property with a value, and
 * conjunctions that hold a list of children.
 */
#include "Client/AddressBook/ABSearchElement.h"

#include <algorithm>

#include "Client/AddressBook/ABPerson.h"

namespace Client {

ABSearchElement::ABSearchElement(std::string property, std::string label, std::string key, ABValue value,
                                 ABSearchComparison comparison)
    : m_Property(std::move(property)), m_Label(std::move(label)), m_Key(std::move(key)), m_Value(std::move(value)),
      m_Comparison(comparison)
{
}

// The comparison members keep their defaults here, so readers must ask isConjunction() before they
// use either half of an element.
ABSearchElement::ABSearchElement(ABSearchConjunction conjunction, std::vector<std::shared_ptr<ABSearchElement>> children)
    : m_bConjunction(true), m_Conjunction(conjunction), m_Children(std::move(children))
{
    // With nulls dropped here, code that walks the tree can dereference each child untested, as
    // ABSearchQuery does.
    m_Children.erase(std::remove(m_Children.begin(), m_Children.end(), nullptr), m_Children.end());
}

std::shared_ptr<ABSearchElement> ABSearchElement::searchElementForConjunction(
    ABSearchConjunction conjunction, std::vector<std::shared_ptr<ABSearchElement>> children)
{
    return std::make_shared<ABSearchElement>(conjunction, std::move(children));
}

std::shared_ptr<ABSearchElement> ABPerson::searchElementForProperty(const std::string& property,
                                                                   const std::string& label, const std::string& key,
                                                                   ABValue value, ABSearchComparison comparison)
{
    // Nothing is checked yet: a text given for the flags still makes an element, which
    // ABSearchQuery later turns into the condition "0".
    return std::make_shared<ABSearchElement>(property, label, key, std::move(value), comparison);
}

} // namespace Client
