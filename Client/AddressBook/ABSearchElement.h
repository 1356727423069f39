#pragma once
// A condition on persons for ABAddressBook::recordsMatchingSearchElement: one comparison of a
// property with a value (made by ABPerson::searchElementForProperty), or the AND or OR of other
// elements. Immutable once made; elements may be shared between conjunctions.

#include <memory>
#include <string>
#include <vector>

#include "Client/AddressBook/ABTypes.h"

namespace Client {

class ABSearchElement {
public:
    using Ref = std::shared_ptr<const ABSearchElement>;

    // An AND of no elements matches every person, an OR of none no person; null children are
    // left out.
    static std::shared_ptr<ABSearchElement> searchElementForConjunction(ABSearchConjunction conjunction,
                                                                        std::vector<std::shared_ptr<ABSearchElement>> children);

    bool isConjunction() const { return m_bConjunction; }
    ABSearchConjunction conjunction() const { return m_Conjunction; }
    const std::vector<std::shared_ptr<ABSearchElement>>& children() const { return m_Children; }
    const std::string& property() const { return m_Property; }
    const std::string& label() const { return m_Label; }
    const std::string& key() const { return m_Key; }
    const ABValue& value() const { return m_Value; }
    ABSearchComparison comparison() const { return m_Comparison; }

    ABSearchElement(std::string property, std::string label, std::string key, ABValue value,
                    ABSearchComparison comparison);
    ABSearchElement(ABSearchConjunction conjunction, std::vector<std::shared_ptr<ABSearchElement>> children);

private:
    bool m_bConjunction = false;
    ABSearchConjunction m_Conjunction = kABSearchAnd;
    std::vector<std::shared_ptr<ABSearchElement>> m_Children;
    std::string m_Property, m_Label, m_Key;
    ABValue m_Value;
    ABSearchComparison m_Comparison = kABEqual;
};

} // namespace Client
