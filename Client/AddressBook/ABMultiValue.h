#pragma once
// A list of labelled values of one person property (phone numbers, e-mail addresses). Each entry
// carries an identifier made when it is added; replacing the entry's value or label, removing
// other entries and saving keep it, so a choice remembered by identifier survives edits. A value
// type: a copy is the mutable copy, and setting it on a person replaces the person's list.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Client {

class ABMultiValue {
public:
    struct Entry {
        std::string identifier;
        std::string label; // empty for none
        std::string value;
        bool operator==(const Entry&) const = default;
    };

    ABMultiValue() = default;
    // Entries as a store holds them, identifiers included.
    explicit ABMultiValue(std::vector<Entry> entries) : m_Entries(std::move(entries)) {}

    size_t count() const { return m_Entries.size(); }
    bool empty() const { return m_Entries.empty(); }
    // Nothing past the end.
    std::optional<std::string> valueAtIndex(size_t index) const;
    std::optional<std::string> labelAtIndex(size_t index) const;
    std::optional<std::string> identifierAtIndex(size_t index) const;
    std::optional<size_t> indexForIdentifier(const std::string& identifier) const;
    std::optional<std::string> valueForIdentifier(const std::string& identifier) const;

    // Appends an entry with a new identifier, which it returns.
    std::string addValue(std::string value, std::string label);
    bool replaceValueAtIndex(size_t index, std::string value);
    bool replaceLabelAtIndex(size_t index, std::string label);
    bool removeValueAndLabelAtIndex(size_t index);

    const std::vector<Entry>& entries() const { return m_Entries; }
    bool operator==(const ABMultiValue&) const = default;

    // A new random identifier (128 bits as a UUID text), for entries and records.
    static std::string makeIdentifier();

private:
    std::vector<Entry> m_Entries;
};

using ABMutableMultiValue = ABMultiValue;

} // namespace Client
