#pragma once
// The editor of an existing person: the form shows the person's data, Done writes it back in one
// save of the address book, and the delete button (when allowed) removes the person after a
// confirmation. Row i of the phones shows value i of phoneList; rows after its values are new.

#include <memory>
#include <optional>

#include "Client/AddressBook/ABMultiValue.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/ContactsUI/ContactView.h"
#include "Client/ContactsUI/DeleteContactAlert.h"

namespace Client {

class EditContact : public ContactView {
public:
    EditContact(ContactEditorEnvironment environment, ABPersonRef person, bool allowDeleteContact);

    void done() override;
    void deleteContact() override;
    // Called by the confirmation.
    void deleteContactFromAddressBook();
    bool controlTextDidEndEditing(ContactCell* cell) override;
    void deleteRecord(ContactCell& cell) override;
    void contactRemoved(const std::string& uniqueId) override;
    void contactUpdated(const std::string& uniqueId) override;

    // Writes the person on the store worker; `saved` runs once the store has it. When it cannot
    // be written the message is shown and the editor stays.
    void saveDataToAB(std::function<void()> saved = {});

    const ABPersonRef& person() const { return m_pPerson; }
    const std::optional<ABMutableMultiValue>& phoneList() const { return m_PhoneList; }
    DeleteContactAlert* deleteAlert() const { return m_pDeleteAlert.get(); }

protected:
    void awakeFromNib() override;
    void FillExistingDetails();

private:
    bool UpdatePhoneProperty(ABError& error);
    void ForgetPhoneValue(ContactCell& cell);
    void RefreshView();

    ABPersonRef m_pPerson;
    std::optional<ABMutableMultiValue> m_PhoneList;
    std::shared_ptr<LocalContact> m_pLocalContact;
    bool m_AllowDeleteContact;
    bool m_bSaving = false;
    std::unique_ptr<DeleteContactAlert> m_pDeleteAlert;
};

} // namespace Client
