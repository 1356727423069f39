#pragma once
// One person's details: photo, full name, company, the favourite toggle, Edit, and the details list
// of numbers, addresses and note. It follows the person: a change refills it, a favourite change
// from any screen sets the toggle, the person's removal or a restore takes the screen off its
// stack. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/ContactsInteractor.h"
#include "Client/ContactsUI/ContactDetailListController.h"
#include "Client/ContactsUI/ContactView.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"
#include "Client/view/ContactEditorViews.h"

namespace Client {

class ContactDetailController final : public WJViewController, private ContactsDelegate {
public:
    ContactDetailController(ContactsScreenEnvironment environment, ABPersonRef person, bool allowDeleteContact);
    ~ContactDetailController() override;

    const ABPersonRef& person() const { return m_pPerson; }
    bool allowDeleteContact() const { return m_AllowDeleteContact; }
    View::IButton* btEdit() const { return m_pEdit; }
    View::IImageDataView* profilePicture() const { return m_pPhoto; }
    View::ILabel* fullName() const { return m_pFullName; }
    View::ILabel* company() const { return m_pCompany; }
    View::IToggleButton* favoriteButton() const { return m_pFavorite; }
    // The details list; made with the view.
    ContactDetailListController* contactDetailListController() const { return m_pDetails.get(); }

    void toggleFavorite();
    void edit();
    bool pressedLeftArrowFunctionKey() override;

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    void contactsDatabaseRestored() override;
    void contactRemoved(const std::string& uniqueId) override;
    void contactUpdated(const std::string& uniqueId) override;
    void FillContactDetails();
    void ApplyFavoriteState(bool on);
    bool IsThisPerson(const std::optional<ABPersonRef>& person) const;

    ContactsScreenEnvironment m_Env;
    ContactsInteractor m_Interactor;
    ABPersonRef m_pPerson;
    bool m_AllowDeleteContact;
    View::IButton* m_pEdit = nullptr;
    View::IImageDataView* m_pPhoto = nullptr;
    View::ILabel* m_pFullName = nullptr;
    View::ILabel* m_pCompany = nullptr;
    View::IToggleButton* m_pFavorite = nullptr;
    std::unique_ptr<ContactDetailListController> m_pDetails;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
