#pragma once
// What the Contacts tab's screens work with: the search area's surroundings (window, views,
// notification centre, texts, user agent, main loop), the service finder whose stores the
// contacts use, the contact editor's entry points and the locale of the dates shown.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/WJNavigationController.h"
#include "Client/ContactsUI/ContactListPopover.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

// The contact editor as the lists and the details open it. Each answers the editor's screen, to be
// pushed on the stack, or none when no editor is available.
class IContactEditing {
public:
    virtual ~IContactEditing() = default;
    // A new person, put into the group when there is one.
    virtual std::unique_ptr<WJViewController> viewToAddContactToGroup(const ABGroupRef& group) = 0;
    virtual std::unique_ptr<WJViewController> viewToEditPerson(const ABPersonRef& person, bool allowDeleteContact) = 0;
};

struct ContactsScreenEnvironment {
    ContactsUIEnvironment ui;
    ServiceFinder* services = nullptr;
    // None: the add and edit buttons open nothing.
    IContactEditing* editing = nullptr;
    // The dates' locale ("en_US") and the present (the system clock when empty).
    std::string locale = "en_US";
    std::function<double()> now;

    std::string text(const std::string& key) const
    {
        return ui.texts ? ui.texts->localizedString(key, Localizer::kMainTable) : key;
    }
};

// A screen that follows the address book takes itself off the stack (with whatever lies above it)
// when its person or group goes. The removed screens are freed on the next turn of the main loop:
// the change that removed them is still being told to them.
inline void PopScreen(WJViewController& screen, IMainThread& loop)
{
    WJNavigationController* nav = screen.navController();
    if (!nav)
        return;
    const std::vector<WJViewController*> stack = nav->viewControllers();
    for (size_t i = 1; i < stack.size(); ++i)
        if (stack[i] == &screen) {
            auto removed = std::make_shared<std::vector<std::unique_ptr<WJViewController>>>(
                nav->popToViewController(stack[i - 1], true));
            loop.post([removed] { removed->clear(); });
            return;
        }
}

// Whether the screen is still on its stack (a screen taken off hears nothing more).
inline bool IsOnStack(const WJViewController& screen)
{
    WJNavigationController* nav = screen.navController();
    if (!nav)
        return false;
    for (WJViewController* c : nav->viewControllers())
        if (c == &screen)
            return true;
    return false;
}

} // namespace Client
