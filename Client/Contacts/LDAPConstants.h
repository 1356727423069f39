#pragma once
// What every LDAP request of the directory search uses: limits, attribute names, dictionary keys,
// the keys of the number labels, the stored scope's meaning and the search errors' codes with
// their texts, each declared once.

#include <cstdint>
#include <string_view>

namespace Client {

inline constexpr int version_3 = 3;
inline constexpr int LDAP_SERVER_SEARCH_TIMELIMIT_IN_SECONDS = 10;
inline constexpr int LDAP_SERVER_SEARCH_EXTENDED_TIMELIMIT_IN_SECONDS = 20;
inline constexpr int LDAP_SERVER_SEARCH_SIZE_LIMIT_VALUE = 100;
inline constexpr int LDAP_NETWORK_CONNECT_TIMEOUT_SECONDS = 20;
// A server that stops answering: a search is given up this long after its time limit.
inline constexpr int LDAP_SEARCH_MARGIN_SECONDS = 5;
inline constexpr int INVALID_MSG_ID = -1;

inline constexpr const char* kLDAPFirstNameProperty = "givenname";
inline constexpr const char* kLDAPLastNameProperty = "sn";

inline constexpr const char* MOBILE_FILTER = "mobile";
inline constexpr const char* HOME_PHONE_FILTER = "homePhone";
inline constexpr const char* TELEPHONE_NUMBER_FILTER = "telephoneNumber";
inline constexpr const char* NAME_FILTER = "name";
inline constexpr const char* SN_FILTER = "sn";
inline constexpr const char* GIVEN_NAME_FILTER = "givenName";
inline constexpr const char* DISPLAY_NAME_FILTER = "displayName";
inline constexpr const char* MAIL_FILTER = "mail";

inline constexpr const char* kPhoneNumberList = "kPhoneNumberList";
inline constexpr const char* kLDAPKeyInformationalMessage = "kLDAPKeyInformationalMessage";
inline constexpr const char* kLDAPKeyQuery = "kLDAPKeyQuery";

// The label texts come from the resources' table "AddressBookLabels".
struct LDAPNumberLabel {
    const char* attribute;
    const char* labelKey;
};
// homePhone is shown as "home fax", as the directory's numbers have always been.
inline constexpr LDAPNumberLabel kLDAPNumberLabels[] = {
    {MOBILE_FILTER, "mobile"},
    {HOME_PHONE_FILTER, "home fax"},
    {TELEPHONE_NUMBER_FILTER, "work"},
    {MAIL_FILTER, "work"},
};

// Stored scope (the preferences' tags) -> the library's scope; -1 is the library's default.
inline constexpr int kLDAPScopeTable[] = {0, 0, 1, 1, 2, 2, 3, 3};

// The codes of the search errors and the text keys of their descriptions.
enum ContactSearchErrorCode : int {
    kSearchErrorSettings = 100,
    kSearchErrorConnection = 101,
    kSearchErrorSearch = 102,
    kSearchErrorNoAddressBook = 200,
};
inline constexpr const char* kEnterpriseSearchDomain = "kEnterpriseSearchDomain";
inline constexpr const char* kLocalSearchDomain = "kLocalSearchDomain";
inline constexpr const char* kCheckPreferencesMessage = "Please check your Directory Preferences.";

} // namespace Client
