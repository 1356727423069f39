/*
 * Translates between stored labels and the texts shown for them by searching one constant table
 * from top to bottom. The overloads without a language ask ICU for the default one and hand over
 * to those that take a code. Only "de" selects the German column; every other code reads the
 * English one. A miss in either direction returns the input.
 */
#include "Client/AddressBook/ABLabels.h"

#include <unicode/uloc.h>

#include "Client/AddressBook/ABTypes.h"

namespace Client {

namespace {

struct LabelRow {
    const char* label;
    const char* english;
    const char* german;
};

// Texts as the contact editor's label menus show them.
constexpr LabelRow kLabels[] = {
    {kABWorkLabel, "work", "Arbeit"},
    {kABHomeLabel, "home", "Privat"},
    {kABOtherLabel, "other", "Andere"},
    {kABPhoneMobileLabel, "mobile", "Mobil"},
    {kABPhoneiPhoneLabel, "iPhone", "iPhone"},
    {kABPhoneMainLabel, "main", "Hauptnummer"},
    {kABPhoneHomeFAXLabel, "home fax", "Fax privat"},
    {kABPhoneWorkFAXLabel, "work fax", "Fax Arbeit"},
    {kABPhonePagerLabel, "pager", "Pager"},
    {kABPhoneAssistantLabel, "assistant", "Assistent"},
};

const LabelRow* Find(const std::string& label)
{
    for (const auto& row : kLabels)
        if (label == row.label)
            return &row;
    return nullptr;
}

// ICU writes only the language part of the locale, so a default of de_AT gives "de" and with it
// the German texts. If ICU reports an error, "en" is used.
std::string DefaultLanguage()
{
    char language[16] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(uloc_getDefault(), language, sizeof language, &status);
    return U_SUCCESS(status) ? language : "en";
}

} // namespace

std::string ABLabels::localizedLabel(const std::string& label) { return localizedLabel(label, DefaultLanguage()); }

std::string ABLabels::labelForLocalizedText(const std::string& title) { return labelForLocalizedText(title, DefaultLanguage()); }

std::string ABLabels::labelForLocalizedText(const std::string& title, const std::string& language)
{
    // The whole text must match, case included: for "de", "Mobil" gives kABPhoneMobileLabel, while
    // "mobil" comes back as a label of the user's own.
    for (const auto& row : kLabels)
        if (title == (language == "de" ? row.german : row.english))
            return row.label;
    return title;
}

const std::vector<std::string>& ABLabels::phoneMenuLabels()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // Adding or dropping an entry means changing kStandardPhoneLabelCount as well.
    static const std::vector<std::string> labels = {
        kABPhoneMobileLabel, kABPhoneiPhoneLabel,  kABPhoneHomeLabel,  kABPhoneWorkLabel, kABPhoneMainLabel,
        kABPhoneHomeFAXLabel, kABPhoneWorkFAXLabel, kABPhonePagerLabel, kABOtherLabel,     kABPhoneAssistantLabel,
    };
    return labels;
}

const std::vector<std::string>& ABLabels::emailMenuLabels()
{
    static const std::vector<std::string> labels = {kABEmailWorkLabel, kABEmailHomeLabel, kABOtherLabel};
    return labels;
}

std::string ABLabels::localizedLabel(const std::string& label, const std::string& language)
{
    const LabelRow* row = Find(label);
    if (row == nullptr)
        return label;
    return language == "de" ? row->german : row->english;
}

} // namespace Client
