#pragma once
// The contact stores behind the calls interface: the user's address book (the caller's picture and
// name, the transfer sheet's completions) and the company directory of the user's settings (the
// transfer sheet's completions). Main thread only; the directory search blocks it for up to the
// directory's time limit.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Calls/CallModelAccess.h"

namespace Client {
class LDAPCredentials;
class Localizer;
} // namespace Client

namespace Client::Calls {

// A person of the address book or the directory as the calls interface reads it; the picture only
// when asked for (it is read from the store).
ContactRecord contactRecordOf(const ABPerson& person, bool withPicture);

// The address book the process has open (ABAddressBook::sharedAddressBook), asked afresh at every
// call, so a contact added or changed since is found; none while there is no book.
class AddressBookCallSearch final : public IAddressBookSearch {
public:
    using BookSource = std::function<ABAddressBook*()>;
    explicit AddressBookCallSearch(BookSource book = &ABAddressBook::sharedAddressBook) : m_Book(std::move(book)) {}

    std::optional<ContactRecord> contactWithPhoneNumber(const std::string& number) override;
    std::vector<ContactRecord> peopleMatching(const std::string& text) override;

    // The store's search for the text: every person the match below can hold, and maybe more (the
    // store compares by prefix, where the match wants an equal name or any value).
    static std::shared_ptr<ABSearchElement> candidates(const std::string& text);
    // First name or last name beginning with the text (a person); for each split of the text at a
    // single blank, the first name equal to the words before it and the last name beginning with the
    // rest, or the other way round (a person; an empty rest asks only for a value); the organisation
    // beginning with the text (a company); a phone number beginning with the text, as stored or
    // without its formatting characters. Names are compared without regard to case.
    static bool matches(const ABPerson& person, const std::string& text);

private:
    BookSource m_Book;
};

// The directory of the user's LDAP settings, searched through WJLDAPConnector: each search opens its
// own connection and closes it. The records carry the directory's note, so the sheet tells their
// source.
class DirectoryCallConnector final : public IDirectoryConnector {
public:
    using CredentialsSource = std::function<const LDAPCredentials*()>;
    DirectoryCallConnector(CredentialsSource credentials, const Localizer& texts)
        : m_Credentials(std::move(credentials)), m_Texts(texts)
    {
    }

    std::string makeQueryUsingName(const std::string& name) override;
    std::vector<ContactRecord> searchWithQuery(const std::string& query, std::string& error) override;

private:
    CredentialsSource m_Credentials;
    const Localizer& m_Texts;
};

} // namespace Client::Calls
