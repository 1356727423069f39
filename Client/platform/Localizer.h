#pragma once
// The interface's texts: the string tables "Localizable", "ZTFMessages" and "AddressBookLabels", read from the
// resource folder (<dir>/<language>/<table>.strings) with English beneath the chosen language.
// A key without a text shows as itself. A translated text used as a format must take the same
// conversions as the English one; otherwise the English text is used, with a warning, so that a
// wrong translation cannot read arguments that were never passed.

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "useragent/MessageMapper/WJMessages.h"

namespace Client {

class Localizer final : public IWJTextLookup {
public:
    static constexpr const char* kMainTable = "Localizable";
    static constexpr const char* kFeatureTable = "ZTFMessages";
    static constexpr const char* kAddressBookLabelsTable = "AddressBookLabels";
    static constexpr size_t kMaxTableBytes = 1024 * 1024;

    Localizer(std::string resourceDir, std::string language);

    // The text, the English text, or the key itself.
    std::string localizedString(const std::string& key, const std::string& table) const;
    // IWJTextLookup: the main table's text, when either language has one.
    std::optional<std::string> localizedString(const std::string& key) const override;
    // The text to use as a printf-style format for key: the translation when its conversions match
    // the English text's (the key itself when English has none), else the English text.
    std::string formatString(const std::string& key, const std::string& table = kMainTable) const;

    const std::string& language() const { return m_Language; }

    // "%d", "%@", "%1$s" ... in order of their argument: the length modifier and conversion of each,
    // flags and widths left out; "%%" is no conversion. Nothing for a malformed format.
    static std::optional<std::vector<std::string>> conversions(const std::string& format);
    // One table file: "key" = "value"; lines with \" \\ \n escapes, // comments; nothing when damaged.
    static std::optional<std::map<std::string, std::string>> parseTable(const std::string& text);

private:
    using Table = std::map<std::string, std::string>;
    const std::string* Find(const std::map<std::string, Table>& tables, const std::string& table,
                            const std::string& key) const;
    std::map<std::string, Table> Load(const std::string& language) const;
    // Says once in the log that a key has no text, so that a key shown to the user is found.
    void ReportMissing(const std::string& key, const std::string& table) const;
    static constexpr size_t kMaxReportedKeys = 256;

    std::string m_Dir;
    std::string m_Language;
    std::map<std::string, Table> m_Chosen;  // table name -> texts
    std::map<std::string, Table> m_English;
    mutable std::mutex m_MissingLock;
    mutable std::set<std::string> m_Missing;
};

} // namespace Client
