#include "Client/Contacts/WJLDAPConnector.h"

#include <sys/time.h>

#include "Client/AddressBook/ABMultiValue.h"
#include "Client/Contacts/LDAPConnection.h"
#include "Client/Contacts/LDAPConstants.h"
#include "Client/Contacts/LDAPSIGPIPEHandler.h"
#include "Client/Contacts/LDAPScopeTranslator.h"
#include "Client/Contacts/LDAPSearchQueryGenerator.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

constexpr const char* kMethod = "WJLDAPConnector::searchWithQuery";

bool Fail(ContactSearchError* error, int code, std::string description, std::string information,
          const std::string* query = nullptr)
{
    if (!error)
        return true;
    error->domain = WJLDAPConnector::kErrorDomain;
    error->code = code;
    error->localizedDescription = std::move(description);
    error->userInfo.clear();
    error->userInfo[kLDAPKeyInformationalMessage] = std::move(information);
    if (query)
        error->userInfo[kLDAPKeyQuery] = *query;
    return true;
}

bool IsValidContactNumber(const std::string& value)
{
    return !RemoveCharacters::trim(value).empty() && value != "+";
}

} // namespace

std::string LDAPAttributeLabel(const std::string& attribute, const Localizer& texts)
{
    for (const LDAPNumberLabel& l : kLDAPNumberLabels)
        if (attribute == l.attribute)
            return texts.localizedString(l.labelKey, Localizer::kAddressBookLabelsTable);
    return {};
}

std::string WJLDAPConnector::mobilePhoneLabel(const Localizer& t) { return LDAPAttributeLabel(MOBILE_FILTER, t); }
std::string WJLDAPConnector::homeFaxLabel(const Localizer& t) { return LDAPAttributeLabel(HOME_PHONE_FILTER, t); }
std::string WJLDAPConnector::workPhoneLabel(const Localizer& t) { return LDAPAttributeLabel(TELEPHONE_NUMBER_FILTER, t); }
std::string WJLDAPConnector::workEmailLabel(const Localizer& t) { return LDAPAttributeLabel(MAIL_FILTER, t); }

std::string WJLDAPConnector::makeQueryUsingName(const std::string& name)
{
    const std::vector<std::string> pieces = LDAPSplit(name, ' ');
    const std::string first = LDAPSearchQueryGenerator::escapeAssertionValue(pieces[0]);
    if (pieces.size() < 2)
        return "(|(givenname=" + first + "*)(sn=" + first + "*))";
    const std::string second = LDAPSearchQueryGenerator::escapeAssertionValue(pieces[1]);
    return "(|(&(givenname=" + first + "*)(sn=" + second + "*))(givenname=" + first + "* " + second + "*)(&(sn=" +
           first + "*)(givenname=" + second + "*)))";
}

std::vector<ABPersonRef> WJLDAPConnector::searchWithQuery(const std::string& query, ContactSearchError* error,
                                                          const LDAPCredentials& credentials, const Localizer& texts)
{
    return searchWithQuery(query, error, credentials.settings(), texts);
}

std::vector<ABPersonRef> WJLDAPConnector::searchWithQuery(const std::string& query, ContactSearchError* error,
                                                          const LDAPSettings& s, const Localizer& texts)
{
    const char* missing = nullptr;
    if (s.server.empty())
        missing = "LDAP server not specified";
    else if (s.port.empty())
        missing = "LDAP port not specified";
    else if (s.searchBase.empty())
        missing = "LDAP search base not specified";
    else if (s.authType == 1 && s.user.empty())
        missing = "LDAP authentication was selected but the user name is not specified";
    else if (s.authType == 1 && s.password.empty())
        missing = "LDAP authentication was selected but the password is not specified.";
    else if (!s.user.empty() && s.password.empty() && s.authType != 0)
        // A name without a password would be taken as an anonymous bind that succeeds.
        missing = "LDAP authentication was selected but the password is not specified.";
    if (missing) {
        WJCoreLogger::logErrorInMethod(kMethod, "Error in Directory Settings - %s.\n", missing);
        Fail(error, 100, missing, kCheckPreferencesMessage);
        return {};
    }

    LDAPSIGPIPEHandler guard;
    LDAPConnection::Failure failure;
    const bool bind = !s.user.empty() && !s.password.empty();
    std::unique_ptr<LDAPConnection> connection = LDAPConnection::open(s, bind, kMethod, failure);
    if (!connection) {
        WJCoreLogger::logErrorInMethod(kMethod, "Error in initializing LDAP; error[%i]: %s.\n", failure.code,
                                       LDAPConnection::errorText(failure.code).c_str());
        Fail(error, 101, "LDAP Connect Failed: " + LDAPConnection::errorText(failure.code), failure.message);
        guard.restoreOldHandler();
        return {};
    }

    char* attributes[] = {const_cast<char*>(MOBILE_FILTER), const_cast<char*>(HOME_PHONE_FILTER),
                          const_cast<char*>(TELEPHONE_NUMBER_FILTER), const_cast<char*>(NAME_FILTER),
                          const_cast<char*>(SN_FILTER), const_cast<char*>(GIVEN_NAME_FILTER),
                          const_cast<char*>(DISPLAY_NAME_FILTER), const_cast<char*>(MAIL_FILTER), nullptr};
    // The server's limit, and our own wait a little beyond it.
    timeval wait{LDAP_SERVER_SEARCH_TIMELIMIT_IN_SECONDS + LDAP_SEARCH_MARGIN_SECONDS, 0};
    LDAPMessage* result = nullptr;
    int rc = ldap_search_ext_s(connection->handle(), s.searchBase.c_str(),
                               LDAPScopeTranslator::translateWJLDAPScopeToLDAPScope(s.searchScope), query.c_str(),
                               attributes, 0, nullptr, nullptr, &wait, LDAP_SERVER_SEARCH_SIZE_LIMIT_VALUE, &result);
    if (rc != LDAP_SUCCESS)
        WJCoreLogger::logErrorInMethod(kMethod, "LDAP search returned error: %s.\n", LDAPConnection::errorText(rc).c_str());
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
        if (result)
            ldap_msgfree(result);
        Fail(error, 102, "LDAP Search Failed.", "LDAP Reported: " + LDAPConnection::errorText(rc), &query);
        connection.reset();
        guard.restoreOldHandler();
        return {};
    }

    std::vector<ABPersonRef> persons;
    const std::string directoryNote = texts.localizedString("Directory", Localizer::kMainTable);
    for (LDAPMessage* m = ldap_first_message(connection->handle(), result); m;
         m = ldap_next_message(connection->handle(), m)) {
        if (ldap_msgtype(m) != LDAP_RES_SEARCH_ENTRY)
            continue;
        auto person = ABPerson::make();
        ABMultiValue phones, emails;
        bool named = false;
        LDAPConnection::readEntry(connection->handle(), m, kMethod, [&](const std::string& name, const std::string& value) {
            const bool longEnough = value.size() >= 2;
            if (name == GIVEN_NAME_FILTER || name == SN_FILTER) {
                if (!RemoveCharacters::trim(value).empty()) {
                    person->setValue(value, name == GIVEN_NAME_FILTER ? kABFirstNameProperty : kABLastNameProperty);
                    named = true;
                }
            } else if (name == MOBILE_FILTER || name == HOME_PHONE_FILTER || name == TELEPHONE_NUMBER_FILTER) {
                if (IsValidContactNumber(value) && longEnough)
                    phones.addValue(value, LDAPAttributeLabel(name, texts));
            } else if (name == MAIL_FILTER) {
                if (!RemoveCharacters::trim(value).empty() && longEnough)
                    emails.addValue(value, LDAPAttributeLabel(name, texts));
            }
        });
        if (!phones.empty())
            person->setValue(phones, kABPhoneProperty);
        if (!emails.empty())
            person->setValue(emails, kABEmailProperty);
        person->setValue(directoryNote, kABNoteProperty);
        if (named)
            persons.push_back(person);
    }
    ldap_msgfree(result);
    connection.reset();
    guard.restoreOldHandler();
    return persons;
}

} // namespace Client
