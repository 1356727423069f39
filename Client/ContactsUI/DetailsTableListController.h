#pragma once
// The list under a person's name: the phone numbers, a separator when there are e-mail addresses
// too, the e-mail addresses, and (in the contact variant) a last row with the note and the date of
// the last change. It follows the address book: a change of the person reads its numbers and
// addresses again; every change reloads the rows. Phone rows call on hover. Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/AddressBook/ABMultiValue.h"
#include "Client/Contacts/ContactDetails.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactDetailCellView.h"
#include "Client/ContactsUI/ContactsScreenEnvironment.h"
#include "Client/platform/LocaleInteractor.h"

namespace Client {

class DetailsTableListController : protected WJTableDataSource,
                                   protected TrackingPolicyDelegate,
                                   protected LocaleInteractorDelegate {
public:
    // The list's rows go into the container (the owning screen's view): into the list when one is
    // given (one of the container's), else into a list of their own.
    DetailsTableListController(ContactsScreenEnvironment environment, ABPersonRef person, View::IWindow& container,
                               View::IRowList* list = nullptr);
    ~DetailsTableListController() override;
    DetailsTableListController(const DetailsTableListController&) = delete;
    DetailsTableListController& operator=(const DetailsTableListController&) = delete;

    ContactDetails detailsForRow(int row) const;
    virtual bool hasContactNumberAndEmailSeparator() const;
    bool shouldSelectRow(int row) override { return row < PhoneCount(); }

    // The actions of a phone row's call buttons; nothing for a cell outside the phone rows.
    void makeAudioCall(const TableCellView& sender) { Call(sender, false); }
    void makeVideoCall(const TableCellView& sender) { Call(sender, true); }

    const std::shared_ptr<LocalContact>& localContact() const { return m_pLocalContact; }
    const std::optional<std::vector<ContactNumber>>& phoneList() const { return m_PhoneList; }
    const ABMultiValue& emailList() const { return m_EmailList; }
    WJTableView& tableView() { return *m_pTable; }
    View::IRowList& list() { return *m_pList; }
    // What the note row shows.
    const std::string& noteText() const { return m_Note; }
    const std::string& lastUpdatedText() const { return m_LastUpdated; }
    // Reads the rows now (the owning screen calls it once its view is built).
    void reloadData() { m_pTable->reloadData(); }

protected:
    int PhoneCount() const { return m_PhoneList ? int(m_PhoneList->size()) : 0; }
    int EmailCount() const { return int(m_EmailList.count()); }
    int Separator() const { return hasContactNumberAndEmailSeparator() ? 1 : 0; }
    // A phone or e-mail row's cell, wired to the calls and to this list's hover rule.
    std::unique_ptr<ContactDetailCellView> MakeCell(View::IRow& rowView);
    void willShowMouseOverControlsOnView(View::IRow*) override { m_pTable->hideKeyBoardControls(); }
    void localeDidUpdate(LocaleInteractor&) override;
    void FillContactDetails();

    ContactsScreenEnvironment m_Env;
    ABPersonRef m_pPerson;

private:
    void ReadLists();
    void SetLastUpdatedDate();
    void AddressBookChanged(const std::vector<std::string>* updated);
    void Call(const TableCellView& sender, bool video);

    std::shared_ptr<LocalContact> m_pLocalContact;
    std::optional<std::vector<ContactNumber>> m_PhoneList;
    ABMultiValue m_EmailList;
    std::string m_Note;
    std::string m_LastUpdated;
    std::unique_ptr<LocaleInteractor> m_pLocaleInteractor;
    View::IRowList* m_pList = nullptr;
    std::unique_ptr<WJTableView> m_pTable;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client
