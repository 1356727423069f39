#pragma once
// The address book's vocabulary: property names, labels, person flags, search comparisons, the
// values a property holds and the change notification's names.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "Client/AddressBook/ABMultiValue.h"

namespace Client {

// Person properties: four texts, the flags (an integer), the modification date (read only) and
// two multi-values of texts.
inline constexpr const char* kABFirstNameProperty = "firstName";
inline constexpr const char* kABLastNameProperty = "lastName";
inline constexpr const char* kABOrganizationProperty = "organization";
inline constexpr const char* kABNoteProperty = "note";
inline constexpr const char* kABPersonFlags = "personFlags";
inline constexpr const char* kABModificationDateProperty = "modificationDate";
inline constexpr const char* kABPhoneProperty = "phone";
inline constexpr const char* kABEmailProperty = "email";
// Group property (a text).
inline constexpr const char* kABGroupNameProperty = "groupName";

// The flags hold one bit field: how the record is shown.
inline constexpr int64_t kABShowAsPerson = 0;
inline constexpr int64_t kABShowAsCompany = 1;
inline constexpr int64_t kABShowAsMask = 7;

// Labels of multi-value entries; any other text is a label the user made.
inline constexpr const char* kABWorkLabel = "ab.work";
inline constexpr const char* kABHomeLabel = "ab.home";
inline constexpr const char* kABOtherLabel = "ab.other";
inline constexpr const char* kABPhoneWorkLabel = kABWorkLabel;
inline constexpr const char* kABPhoneHomeLabel = kABHomeLabel;
inline constexpr const char* kABPhoneMobileLabel = "ab.mobile";
inline constexpr const char* kABPhoneiPhoneLabel = "ab.iPhone";
inline constexpr const char* kABPhoneMainLabel = "ab.main";
inline constexpr const char* kABPhoneHomeFAXLabel = "ab.homeFax";
inline constexpr const char* kABPhoneWorkFAXLabel = "ab.workFax";
inline constexpr const char* kABPhonePagerLabel = "ab.pager";
inline constexpr const char* kABPhoneAssistantLabel = "ab.assistant";
inline constexpr const char* kABEmailWorkLabel = kABWorkLabel;
inline constexpr const char* kABEmailHomeLabel = kABHomeLabel;

enum ABSearchComparison {
    kABEqual = 0,                          // the same text (or number), formatting characters included
    kABPrefixMatchCaseInsensitive,         // the value begins with the text, case folded
    kABContainsSubStringCaseInsensitive,   // the value holds the text, case folded
    kABBitsInBitFieldMatch,                // the flags' show-as field holds the number
};

enum ABSearchConjunction { kABSearchAnd, kABSearchOr };

struct ABDate {
    double secondsSince1970 = 0;
    bool operator==(const ABDate&) const = default;
};

// No value, a text, an integer, a date or a multi-value.
using ABValue = std::variant<std::monostate, std::string, int64_t, ABDate, ABMultiValue>;

struct ABError {
    int code = 0; // SQLite's result code for a store failure, else 0
    std::string localizedFailureReason;
};

// Posted after a save through the layer, with the unique IDs it inserted, updated and deleted,
// and after a change by another process, without them.
inline constexpr const char* kABDatabaseChangedNotification = "kABDatabaseChangedNotification";
inline constexpr const char* kABDatabaseChangedExternallyNotification = "kABDatabaseChangedExternallyNotification";
inline constexpr const char* kABInsertedRecords = "kABInsertedRecords";
inline constexpr const char* kABUpdatedRecords = "kABUpdatedRecords";
inline constexpr const char* kABDeletedRecords = "kABDeletedRecords";

struct ABDatabaseChange {
    bool external = false;
    std::vector<std::string> inserted;
    std::vector<std::string> updated;
    std::vector<std::string> deleted;
};

} // namespace Client
