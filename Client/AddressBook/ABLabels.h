#pragma once
// The multi-value labels that the address book knows, with their texts in the application's
// languages, as one table. A label not in the table is one the user made and shows as itself.

#include <string>
#include <vector>

namespace Client {

class ABLabels {
public:
    // The text of the label in the language of ICU's default locale (English unless it is one
    // the table has); a label of the user's own comes back as it is, none as none.
    static std::string localizedLabel(const std::string& label);
    // The same for a language given by its code ("en", "de").
    static std::string localizedLabel(const std::string& label, const std::string& language);
    // The reverse: the label whose text is the title (in that language); a title of no label comes
    // back as it is, a label of the user's own.
    static std::string labelForLocalizedText(const std::string& title);
    static std::string labelForLocalizedText(const std::string& title, const std::string& language);

    // The contact editor's label menus, in menu order: the ten standard phone positions and the
    // e-mail labels.
    static const std::vector<std::string>& phoneMenuLabels();
    static const std::vector<std::string>& emailMenuLabels();
    static constexpr size_t kStandardPhoneLabelCount = 10;
};

// The same, by the name the contacts code calls it by.
inline std::string ABLocalizedPropertyOrLabel(const std::string& label) { return ABLabels::localizedLabel(label); }

} // namespace Client
