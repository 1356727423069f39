#include "Client/ContactsUI/EditContactWithNameAndNumberViewController.h"

#include <algorithm>

namespace Client {

EditContactWithNameAndNumberViewController::EditContactWithNameAndNumberViewController(
    ContactEditorEnvironment environment, ABPersonRef person, std::string name, std::string number, bool allowDeleteContact)
    : EditContact(environment, std::move(person), allowDeleteContact), m_ContactName(std::move(name)),
      m_ContactNumber(std::move(number))
{
}

void EditContactWithNameAndNumberViewController::awakeFromNib()
{
    EditContact::awakeFromNib();
    firstName()->setText(m_ContactName);
    ContactCell& row = *contactCells()[size_t(lastPhoneCellIndex())];
    row.setPhoneNumber(m_ContactNumber);
    row.showCellDivider();
    row.showDeleteContact();
    row.showPreferredContactIndicator();
    row.setPreferredOpacity(1.0);
    if (lastPhoneCellIndex() == 0)
        setFirstPhoneCellAsPreferred();
    else
        row.unsetPreferredContactNumber();
    addPhoneContactCell();
    enableDone();
    scrollToTop();
}

void EditContactWithNameAndNumberViewController::done()
{
    if (isSavingBook() || RefuseUndialableNumbers())
        return;
    saveDataToAB([this] {
        WJNavigationController* nav = navController();
        if (nav && m_pReturnTo) {
            const auto stack = nav->viewControllers();
            if (std::find(stack.begin(), stack.end(), m_pReturnTo) != stack.end()) {
                for (auto& screen : nav->popToViewController(m_pReturnTo, true))
                    Discard(std::move(screen));
                return;
            }
        }
        Leave();
    });
}

} // namespace Client
