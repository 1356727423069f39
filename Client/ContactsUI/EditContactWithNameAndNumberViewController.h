#pragma once
// The editor of an existing person with one more number (a recent call's): the number waits in
// the blank phone row, and Done returns to the screen given as the place to return to (the recent
// call's details) when it is still on the stack.

#include "Client/ContactsUI/EditContact.h"

namespace Client {

class EditContactWithNameAndNumberViewController : public EditContact {
public:
    EditContactWithNameAndNumberViewController(ContactEditorEnvironment environment, ABPersonRef person,
                                               std::string name, std::string number, bool allowDeleteContact);
    void done() override;
    // The screen Done returns to; null: the one below the editor.
    void setReturnScreen(WJViewController* screen) { m_pReturnTo = screen; }
    const std::string& contactName() const { return m_ContactName; }
    const std::string& contactNumber() const { return m_ContactNumber; }

protected:
    void awakeFromNib() override;

private:
    std::string m_ContactName, m_ContactNumber;
    WJViewController* m_pReturnTo = nullptr;
};

} // namespace Client
