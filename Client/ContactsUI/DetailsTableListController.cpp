/*
 * Keeps a copy of a person's phone numbers, e-mail addresses, note and formatted change date, and
 * serves table rows from these copies. Address book and locale notices refresh the copies they
 * concern and then reload the table, which asks for the rows again. A click in a phone row comes
 * back through the cell's action, is turned into a row number and ends as a call placed by the
 * user agent.
 */
#include "Client/ContactsUI/DetailsTableListController.h"

#include <algorithm>

#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ABPersonWJHelpers.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"

namespace Client {

DetailsTableListController::DetailsTableListController(ContactsScreenEnvironment environment, ABPersonRef person,
                                                       View::IWindow& container, View::IRowList* list)
    : m_Env(std::move(environment)), m_pPerson(std::move(person))
{
    m_pLocalContact = LocalContact::initWithABPerson(m_pPerson, *m_Env.services);
    ReadLists();
    if (m_Env.ui.texts) {
        m_pLocaleInteractor =
            std::make_unique<LocaleInteractor>(*m_Env.ui.center, *m_Env.ui.texts, m_Env.locale, m_Env.now);
        m_pLocaleInteractor->setDelegate(this);
    }
    // Comes after the locale interactor is made: without one SetLastUpdatedDate leaves the date
    // text empty.
    FillContactDetails();
    m_pList = list ? list : &container.addRowList("Details");
    // The cast is needed because the base is protected: this class may convert to it, make_unique
    // may not.
    m_pTable = std::make_unique<WJTableView>(container, *m_pList, *m_Env.ui.loop, static_cast<WJTableDataSource&>(*this));
    if (m_Env.ui.views)
        m_pTable->setInput(m_Env.ui.views->makeRowListInput(*m_pList));
    // Observed last, since AddressBookChanged uses the table and the lists filled above.
    NotificationCenter& c = *m_Env.ui.center;
    m_Observers.push_back(observe<Note::ABDatabaseChangedExternallyNotification>(c, [this] { AddressBookChanged(nullptr); }));
    m_Observers.push_back(observe<Note::ABDatabaseChangedNotification>(
        c, [this](const Note::ABDatabaseChangedNotification::Payload& p) {
            AddressBookChanged(p.kABUpdatedRecords ? &*p.kABUpdatedRecords : nullptr);
        }));
}

DetailsTableListController::~DetailsTableListController()
{
    // Notices and locale changes are cut off before the table goes, because their handlers reload
    // it.
    m_Observers.clear();
    if (m_pLocaleInteractor)
        m_pLocaleInteractor->setDelegate(nullptr);
    m_pTable.reset();
}

void DetailsTableListController::ReadLists()
{
    m_PhoneList = m_pLocalContact->contactNumbers();
    if (m_PhoneList && m_PhoneList->empty())
        m_PhoneList.reset();
    m_EmailList = m_pPerson->fields().emails;
}

bool DetailsTableListController::hasContactNumberAndEmailSeparator() const { return PhoneCount() > 0 && EmailCount() > 0; }

// Maps a row to its entry by position. With 2 numbers and 3 addresses, rows 0 and 1 are numbers,
// row 2 is the separator and rows 3 to 5 are addresses 0 to 2. With no numbers there is no
// separator by the rule above, and the addresses start at row 0. A separator, negative or later
// row gets empty details.
ContactDetails DetailsTableListController::detailsForRow(int row) const
{
    ContactDetails d;
    const int p = PhoneCount(), s = Separator(), e = EmailCount();
    if (row >= 0 && row < p) {
        const ContactNumber& n = (*m_PhoneList)[size_t(row)];
        d.contactLabel = n.phoneLabel.value_or("") + ":";
        d.contactValue = n.phoneNumber;
        d.isPhoneContact = true;
        d.isPreferred = n.isPreferred;
    } else if (row >= p + s && row < p + s + e) {
        const size_t i = size_t(row - p - s);
        d.contactLabel = ABAddressBookWJHelpers::localizedLabel(m_EmailList.labelAtIndex(i).value_or("")) + ":";
        d.contactValue = m_EmailList.valueAtIndex(i).value_or("");
    }
    return d;
}

std::unique_ptr<ContactDetailCellView> DetailsTableListController::MakeCell(View::IRow& rowView)
{
    ContactDetailCellView::Actions actions;
    actions.call = [this](ContactDetailCellView& c, bool video) { Call(c, video); };
    auto c = std::make_unique<ContactDetailCellView>(rowView, std::move(actions), *m_Env.ui.center, m_Env.ui.userAgent);
    c->policy().setDelegate(this);
    return c;
}

void DetailsTableListController::Call(const TableCellView& sender, bool video)
{
    // The row is looked up at the time of the click, not kept in the cell, so it fits the list as
    // it then stands.
    const int row = m_pTable->rowForCell(&sender);
    if (row < 0 || row >= PhoneCount() || !m_Env.ui.userAgent)
        return;
    AddressOfRecordRef address = AddressOfRecord::addressOfRecordWithExtension(
        (*m_PhoneList)[size_t(row)].phoneNumber, ABPersonWJHelpers::fullName(*m_pPerson));
    if (video)
        m_Env.ui.userAgent->placeVideoCallWithAddress(address, true);
    else
        m_Env.ui.userAgent->placeAudioCallWithAddress(address, true);
}

void DetailsTableListController::FillContactDetails()
{
    // Without a note the row keeps what it had.
    if (auto note = ABPersonWJHelpers::text(*m_pPerson, kABNoteProperty))
        m_Note = *note;
    SetLastUpdatedDate();
}

void DetailsTableListController::SetLastUpdatedDate()
{
    // Cleared first, so a person without a change date shows none instead of the former text.
    m_LastUpdated.clear();
    const ABValue modified = m_pPerson->valueForProperty(kABModificationDateProperty);
    if (const auto* date = std::get_if<ABDate>(&modified); date && m_pLocaleInteractor)
        m_LastUpdated = m_pLocaleInteractor->stringForShortStyleDate(date->secondsSince1970);
}

void DetailsTableListController::localeDidUpdate(LocaleInteractor&)
{
    // The date is kept as finished text and has to be formatted again; e-mail labels are localized
    // whenever a row is read, so the reload is enough for them.
    SetLastUpdatedDate();
    m_pTable->reloadData();
}

void DetailsTableListController::AddressBookChanged(const std::vector<std::string>* updated)
{
    // A null list, or one without this person, leaves the copies as they are and only reloads the
    // rows.
    if (updated && std::find(updated->begin(), updated->end(), m_pPerson->uniqueId()) != updated->end()) {
        ReadLists();
        FillContactDetails();
    }
    m_pTable->reloadData();
}

} // namespace Client
