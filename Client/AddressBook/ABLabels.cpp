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
};

const LabelRow* Find(const std::string& label)
{
    for (const auto& row : kLabels)
        if (label == row.label)
            return &row;
    return nullptr;
}

} // namespace

std::string ABLabels::localizedLabel(const std::string& label)
{
    char language[16] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLanguage(uloc_getDefault(), language, sizeof language, &status);
    return localizedLabel(label, U_SUCCESS(status) ? language : "en");
}

std::string ABLabels::localizedLabel(const std::string& label, const std::string& language)
{
    const LabelRow* row = Find(label);
    if (row == nullptr)
        return label;
    return language == "de" ? row->german : row->english;
}

} // namespace Client
