#pragma once
// The screens of the contacts tab that the favourites and recent-calls tabs push onto their own
// stacks (a person's details, the contact list, the contact editors, the known caller's list of
// numbers), asked of a factory that the main window hands in; and what those tabs work with.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "Client/Contacts/Recents/UCRecentCall.h"
#include "Client/Contacts/WJNavigationController.h"
#include "Client/ContactsUI/ContactListPopover.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

// The back button of a contact list names the screen it returns to.
inline constexpr int kBackToFavorites = 2;
inline constexpr int kBackToRecentDetails = 3;

// A known caller's numbers and addresses in the recent-call details, this call's number marked.
class RecentDetailList {
public:
    virtual ~RecentDetailList() = default;
    // The list's full height in points.
    virtual int tableHeight() const = 0;
};

class ContactScreenFactory {
public:
    virtual ~ContactScreenFactory() = default;
    // A person's details, without the delete action.
    virtual std::unique_ptr<WJViewController> contactDetails(const ABPersonRef& person) = 0;
    // Every address book person, without the add action.
    virtual std::unique_ptr<WJViewController> allContacts(int backButtonIdentifier) = 0;
    // The editor of a new contact with this name and number ("create contact").
    virtual std::unique_ptr<WJViewController> addContact(const std::string& name, const std::string& number) = 0;
    // The editor of a person, without the delete action.
    virtual std::unique_ptr<WJViewController> editPerson(const ABPersonRef& person) = 0;
    // The people to one of whom the call's number is added ("add to existing contact").
    virtual std::unique_ptr<WJViewController> addToExistingContact(const UCRecentCall& call) = 0;
    // Fills the list (emptied before), one of the container's, with the known caller's entries.
    virtual std::unique_ptr<RecentDetailList> recentDetailList(View::IWindow& container, View::IRowList& list,
                                                               const ABPersonRef& person, const UCRecentCall& call) = 0;
};

// The user's locale for dates: LC_ALL, LC_TIME or LANG without its encoding ("de_DE"), else "en_US".
std::string userLocaleName();

struct ContactScreensEnvironment {
    ContactsUIEnvironment ui;
    ServiceFinder* services = nullptr;
    ContactScreenFactory* screens = nullptr;
    // The recent-call store; the standard path when empty.
    std::string recentsPath;
    // The date texts: ICU's locale and time zone (its default when empty), and the present in
    // seconds since 1970 (the system clock when empty).
    std::string locale = userLocaleName();
    std::string timeZone;
    std::function<double()> now;
};

} // namespace Client
