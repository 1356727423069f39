/*
 * Reads the string tables of the chosen language and of English once, at construction, and answers
 * lookups from these maps, which do not change afterwards. A lookup tries the chosen language
 * first and English second; the public methods differ in what a miss gives back. Texts meant as
 * formats take a stricter path, which compares the conversions of both languages before it accepts
 * a translation. The set of missing keys already reported is the one state that lookups change,
 * and it has its own lock.
 */
#include "Client/platform/Localizer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "useragent/WJCoreLogger.h"

namespace Client {

Localizer::Localizer(std::string resourceDir, std::string language)
    : m_Dir(std::move(resourceDir)), m_Language(std::move(language))
{
    m_English = Load("en");
    // With "en" chosen, m_Chosen stays empty and lookups fall through to m_English, so the same
    // files are not read twice.
    if (m_Language != "en")
        m_Chosen = Load(m_Language);
}

// A table whose file cannot be opened is left out silently; one that is too large or does not
// parse is logged and dropped whole. The other tables of the language are still used.
std::map<std::string, Localizer::Table> Localizer::Load(const std::string& language) const
{
    std::map<std::string, Table> tables;
    // Only plain language names reach the file system.
    if (language.empty() || !std::all_of(language.begin(), language.end(),
                                         [](char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '-'; }))
        return tables;
    for (const char* name : {kMainTable, kFeatureTable, kAddressBookLabelsTable}) {
        std::ifstream in(m_Dir + "/" + language + "/" + name + ".strings", std::ios::binary);
        if (!in)
            continue;
        // One byte more than the limit is asked for, so that a file of exactly kMaxTableBytes
        // passes while a longer one is recognised by filling the buffer.
        std::string text(kMaxTableBytes + 1, '\0');
        in.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(in.gcount()));
        auto parsed = text.size() > kMaxTableBytes ? std::nullopt : parseTable(text);
        if (!parsed) {
            WJCoreLogger::logErrorInMethod("Localizer::Load", "String table %s of %s is damaged; not used\n", name,
                                           language.c_str());
            continue;
        }
        tables[name] = std::move(*parsed);
    }
    return tables;
}

std::optional<std::map<std::string, std::string>> Localizer::parseTable(const std::string& text)
{
    std::map<std::string, std::string> table;
    size_t p = 0;
    auto skip = [&] {
        for (;;) {
            while (p < text.size() && std::isspace((unsigned char)text[p]))
                ++p;
            if (text.compare(p, 2, "//") == 0) {
                while (p < text.size() && text[p] != '\n')
                    ++p;
                continue;
            }
            return;
        }
    };
    // Reads one quoted string at p and leaves p just past its closing quote. A missing opening
    // quote, or the end of the text inside the string, gives nothing.
    auto quoted = [&]() -> std::optional<std::string> {
        if (p >= text.size() || text[p] != '"')
            return std::nullopt;
        ++p;
        std::string out;
        while (p < text.size() && text[p] != '"') {
            char c = text[p++];
            if (c == '\\') {
                if (p >= text.size())
                    return std::nullopt;
                char e = text[p++];
                // Only n and t have a special meaning; any other escaped character stands for
                // itself, which covers the quote and the backslash.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
            } else {
                out += c;
            }
        }
        if (p >= text.size())
            return std::nullopt;
        ++p;
        return out;
    };
    for (;;) {
        skip();
        // The text may end only here, between entries: an empty file is a valid empty table, but a
        // last entry without its semicolon is damage.
        if (p >= text.size())
            return table;
        auto key = quoted();
        skip();
        if (!key || p >= text.size() || text[p] != '=')
            return std::nullopt;
        ++p;
        skip();
        auto value = quoted();
        skip();
        if (!value || p >= text.size() || text[p] != ';')
            return std::nullopt;
        ++p;
        // A key that occurs twice keeps its later value.
        table[*key] = std::move(*value);
    }
}

const std::string* Localizer::Find(const std::map<std::string, Table>& tables, const std::string& table,
                                   const std::string& key) const
{
    auto t = tables.find(table);
    if (t == tables.end())
        return nullptr;
    auto it = t->second.find(key);
    return it == t->second.end() ? nullptr : &it->second;
}

std::string Localizer::localizedString(const std::string& key, const std::string& table) const
{
    if (const std::string* s = Find(m_Chosen, table, key))
        return *s;
    if (const std::string* s = Find(m_English, table, key))
        return *s;
    // A feature's name is its own text when the table has none; any other key lacks its text.
    if (table != kFeatureTable)
        ReportMissing(key, table);
    return key;
}

// Unlike the form that takes a table, a miss gives nothing instead of the key, though it is
// reported all the same.
std::optional<std::string> Localizer::localizedString(const std::string& key) const
{
    if (const std::string* s = Find(m_Chosen, kMainTable, key))
        return *s;
    if (const std::string* s = Find(m_English, kMainTable, key))
        return *s;
    ReportMissing(key, kMainTable);
    return std::nullopt;
}

void Localizer::ReportMissing(const std::string& key, const std::string& table) const
{
    if (key.empty())
        return;
    std::lock_guard<std::mutex> lock(m_MissingLock);
    // The size is tested first: once kMaxReportedKeys entries are held, further keys are neither
    // stored nor logged. For a repeated key insert() yields false, which ends the call before the
    // log.
    if (m_Missing.size() >= kMaxReportedKeys || !m_Missing.insert(table + "/" + key).second)
        return;
    WJCoreLogger::logWarnInMethod("Localizer::localizedString", "No English text for the key \"%s\" in %s; shown as it stands\n",
                                  key.c_str(), table.c_str());
}

// The English text, or the key without one, sets which arguments are expected. For "%d of %@" a
// translation "%2$@: %1$d" is accepted, since both reduce to "d", "@" in argument order.
std::string Localizer::formatString(const std::string& key, const std::string& table) const
{
    const std::string* english = Find(m_English, table, key);
    const std::string base = english ? *english : key;
    const std::string* chosen = Find(m_Chosen, table, key);
    if (!chosen)
        return base;
    auto want = conversions(base);
    auto have = conversions(*chosen);
    // Two malformed formats do not count as equal, so an English text that conversions() refuses
    // rules out its translation too.
    if (want && have && *want == *have)
        return *chosen;
    WJCoreLogger::logWarnInMethod("Localizer::formatString",
                                  "Translation of %s takes other arguments than the English text; English used\n",
                                  key.c_str());
    return base;
}

std::optional<std::vector<std::string>> Localizer::conversions(const std::string& format)
{
    std::vector<std::pair<int, std::string>> found;
    // The first conversion sets the mode for the whole format: "%1$d %d" is refused at its second
    // conversion.
    int positional = -1; // unknown, 0 none, 1 all
    size_t i = 0;
    int index = 0;
    while (i < format.size()) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        ++i;
        if (i < format.size() && format[i] == '%') {
            ++i;
            continue;
        }
        int position = 0;
        size_t digits = i;
        while (digits < format.size() && std::isdigit((unsigned char)format[digits]))
            ++digits;
        // Digits are a position only when '$' follows. In "%12d" i stays where it was, and the 12
        // is passed over below as a width.
        if (digits > i && digits < format.size() && format[digits] == '$') {
            // At most four digits are converted, which keeps std::stoi within the range of int
            // however long the number is.
            position = std::stoi(format.substr(i, std::min<size_t>(digits - i, 4)));
            i = digits + 1;
        }
        int thisPositional = position > 0 ? 1 : 0;
        if (positional >= 0 && positional != thisPositional)
            return std::nullopt;
        positional = thisPositional;
        while (i < format.size() && std::strchr("-+ #0'", format[i]))
            ++i;
        while (i < format.size() && (std::isdigit((unsigned char)format[i]) || format[i] == '.' || format[i] == '*')) {
            if (format[i] == '*')
                return std::nullopt; // width arguments are not taken from translations
            ++i;
        }
        std::string conv;
        // The length modifier stays part of the result because it changes the argument's type:
        // "%ld" gives "ld" and does not match "d".
        while (i < format.size() && std::strchr("hlqLjzt", format[i]))
            conv += format[i++];
        if (i >= format.size() || !std::strchr("@dDiuUxXoOfeEgGcCsSpaA", format[i]))
            return std::nullopt;
        conv += format[i++];
        // The index advances only for conversions without a position, numbering them 1, 2, 3 as
        // they appear.
        found.emplace_back(position > 0 ? position : ++index, conv);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> out;
    for (size_t k = 0; k < found.size(); ++k) {
        // After sorting, the entry at k must hold position k + 1. Positions 1 and 3 fail at the
        // second entry, and so do 1 and 1.
        if (found[k].first != int(k + 1))
            return std::nullopt; // a gap or a position used twice
        out.push_back(found[k].second);
    }
    return out;
}

} // namespace Client
