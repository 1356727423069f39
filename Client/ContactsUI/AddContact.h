#pragma once
// The editor that creates a person: an empty form, and on Done a new person in the address book,
// in the editor's group when it has one.

#include "Client/ContactsUI/ContactView.h"

namespace Client {

class AddContact : public ContactView {
public:
    AddContact(ContactEditorEnvironment environment, ABGroupRef group) : ContactView(environment, std::move(group)) {}
    void done() override;
    // The person made by the last Done; none before.
    const ABPersonRef& addedPerson() const { return m_pAdded; }

protected:
    void awakeFromNib() override;

private:
    void DisplaySaveError();
    ABPersonRef m_pAdded;
};

} // namespace Client
