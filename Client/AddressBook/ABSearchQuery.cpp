/*
 * Turns a tree of search elements into one SQL condition on the row alias p, with the values
 * searched for collected as parameters instead of written into the text. After a check on the
 * number of comparisons, Builder walks the tree: Element sends conjunctions to Join, which calls
 * Element again for the children, and leaves to Comparison. A comparison that cannot match becomes
 * the condition "0" and not an error. Condition and parameters belong together, since ?N in the
 * text means the Nth parameter.
 */
#include "Client/AddressBook/ABSearchQuery.h"

#include <map>
#include <utility>

#include "Client/AddressBook/ABTextFold.h"

namespace Client {

namespace {

// Equality reads the raw column, the case-insensitive comparisons the folded one.
struct TextColumn {
    const char* property;
    const char* raw;
    const char* folded;
};

constexpr TextColumn kTextColumns[] = {
    {kABFirstNameProperty, "p.first_name", "p.first_folded"},
    {kABLastNameProperty, "p.last_name", "p.last_folded"},
    {kABOrganizationProperty, "p.organization", "p.organization_folded"},
    {kABNoteProperty, "p.note", "p.note_folded"},
};

const TextColumn* FindTextColumn(const std::string& property)
{
    for (const auto& c : kTextColumns)
        if (property == c.property)
            return &c;
    return nullptr;
}

// The multi-value properties by the name the entries table stores.
const char* MultiValueName(const std::string& property)
{
    if (property == kABPhoneProperty)
        return "phone";
    if (property == kABEmailProperty)
        return "email";
    return nullptr;
}

// Counts the leaves but stops once past the limit, so a result above it is not the total: ten
// leaves under one conjunction with a limit of 3 give 4. An empty conjunction counts as 0.
size_t CountComparisons(const ABSearchElement& element, size_t limit)
{
    if (!element.isConjunction())
        return 1;
    size_t n = 0;
    for (const auto& child : element.children()) {
        n += CountComparisons(*child, limit);
        if (n > limit)
            break;
    }
    return n;
}

} // namespace

// The maps remember the parameter number each value already has. Texts and numbers have separate
// maps but share one numbering, as both take it from the size of query.parameters.
struct ABSearchQuery::Builder {
    ABSearchQuery& query;
    std::map<std::string, size_t> texts;
    std::map<int64_t, size_t> numbers;

    std::string Text(const std::string& text)
    {
        // SQL parameters count from 1 and the size is read before the push: with two parameters
        // present, a new text becomes ?3. A text used before gets its old number and adds nothing.
        auto [it, added] = texts.emplace(text, query.parameters.size() + 1);
        if (added)
            query.parameters.push_back(Parameter{true, text, 0});
        return Placeholder(it->second);
    }

    // Built by appending: g++ 12 warns wrongly about "?" + std::string at -O2.
    static std::string Placeholder(size_t index)
    {
        std::string text("?");
        text += std::to_string(index);
        return text;
    }

    std::string Number(int64_t number)
    {
        auto [it, added] = numbers.emplace(number, query.parameters.size() + 1);
        if (added)
            query.parameters.push_back(Parameter{false, {}, number});
        return Placeholder(it->second);
    }

    // A text comparison of a raw and a folded column; "0" where it cannot match.
    std::string TextComparison(const char* raw, const char* folded, const ABSearchElement& e)
    {
        const auto* text = std::get_if<std::string>(&e.value());
        if (text == nullptr)
            return "0";
        switch (e.comparison()) {
        case kABEqual:
            return std::string(raw) + " = " + Text(*text);
        case kABPrefixMatchCaseInsensitive:
        case kABContainsSubStringCaseInsensitive: {
            // Measured in bytes and before folding; a text of exactly kMaxTextBytes still passes.
            if (text->size() > kMaxTextBytes)
                return "0";
            // The wildcards are added after the escaping, which would otherwise turn them into
            // literal characters. A folded text "ann" gives "ann%" for a prefix and "%ann%" for a
            // substring.
            std::string pattern = ABTextFold::escapeLike(ABTextFold::fold(*text)) + "%";
            if (e.comparison() == kABContainsSubStringCaseInsensitive)
                pattern = "%" + pattern;
            return std::string(folded) + " LIKE " + Text(pattern) + " ESCAPE '\\'";
        }
        // Bits have no meaning in a text, so this falls through to "0".
        case kABBitsInBitFieldMatch:
            break;
        }
        return "0";
    }

    std::string Comparison(const ABSearchElement& e)
    {
        if (!e.key().empty())
            return "0";
        const std::string& property = e.property();
        // Only entries of multi-values carry labels, so a label given with a text property matches
        // nothing; the same holds for the flags below.
        if (const TextColumn* column = FindTextColumn(property))
            return e.label().empty() ? TextComparison(column->raw, column->folded, e) : "0";
        if (property == kABPersonFlags) {
            const auto* number = std::get_if<int64_t>(&e.value());
            if (number == nullptr || !e.label().empty())
                return "0";
            if (e.comparison() == kABEqual)
                return "p.flags = " + Number(*number);
            // Compares only the bits under kABShowAsMask, and a number with bits outside it
            // matches nothing. If the mask were 7, the number 1 would match flags of 9, since 9 &
            // 7 is 1, while the number 8 would give "0".
            if (e.comparison() == kABBitsInBitFieldMatch && (*number & ~kABShowAsMask) == 0)
                return "(p.flags & " + std::to_string(kABShowAsMask) + ") = " + Number(*number);
            return "0";
        }
        if (const char* name = MultiValueName(property)) {
            // Built before the subselect because a "0" makes that needless. It also registers the
            // value ahead of the label: in a fresh query, differing texts give m.label = ?2 AND
            // m.value = ?1, which works because the placeholders are numbered.
            std::string condition = TextComparison("m.value", "m.folded", e);
            if (condition == "0")
                return condition;
            // Not correlated: SQLite runs it once (by the value index for an equal number) and
            // looks each person up in its result.
            std::string sql = "p.id IN (SELECT m.person FROM entries m WHERE m.property = '";
            sql += name;
            sql += "'";
            // Label and value are tested on the same entry, so a number stored under one label is
            // not found by a search for it under another.
            if (!e.label().empty())
                sql += " AND m.label = " + Text(e.label());
            return sql + " AND " + condition + ")";
        }
        return "0";
    }

    std::string Element(const ABSearchElement& e)
    {
        if (!e.isConjunction())
            return Comparison(e);
        const auto& children = e.children();
        // Must come before Join, whose halving ends only at a single child and would never end on
        // an empty range.
        if (children.empty())
            return e.conjunction() == kABSearchAnd ? "1" : "0";
        return Join(e.conjunction() == kABSearchAnd ? " AND " : " OR ", children, 0, children.size());
    }

    // Halves the list at each level: the nesting grows with the logarithm of the count.
    std::string Join(const char* op, const std::vector<std::shared_ptr<ABSearchElement>>& children, size_t from,
                     size_t to)
    {
        std::string text("(");
        // Takes the children from "from" up to but not including "to". Three children under AND
        // give ((a) AND ((b) AND (c))); the brackets keep an OR nested in an AND together.
        if (to - from == 1) {
            text += Element(*children[from]);
        } else {
            size_t mid = from + (to - from) / 2;
            text += Join(op, children, from, mid);
            text += op;
            text += Join(op, children, mid, to);
        }
        text += ")";
        return text;
    }
};

std::optional<ABSearchQuery> ABSearchQuery::build(const ABSearchElement& element)
{
    // Checked before any SQL is built, and exactly kMaxComparisons is still accepted. No result
    // therefore means too many comparisons, while a single comparison that cannot match still
    // returns a query, with the condition "0".
    if (CountComparisons(element, kMaxComparisons) > kMaxComparisons)
        return std::nullopt;
    ABSearchQuery query;
    Builder builder{query, {}, {}};
    query.condition = builder.Element(element);
    return query;
}

} // namespace Client
