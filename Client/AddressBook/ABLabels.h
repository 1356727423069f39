#pragma once
// The multi-value labels that the address book knows, with their texts in the application's
// languages, as one table. A label not in the table is one the user made and shows as itself.

#include <string>

namespace Client {

class ABLabels {
public:
    // The text of the label in the language of ICU's default locale (English unless it is one
    // the table has); a label of the user's own comes back as it is, none as none.
    static std::string localizedLabel(const std::string& label);
    // The same for a language given by its code ("en", "de").
    static std::string localizedLabel(const std::string& label, const std::string& language);
};

// The same, by the name the contacts code calls it by.
inline std::string ABLocalizedPropertyOrLabel(const std::string& label) { return ABLabels::localizedLabel(label); }

} // namespace Client
