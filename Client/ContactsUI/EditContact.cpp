/*
 * Edits an existing person: the form is filled from the person, and Done writes the fields back to
 * it and saves its address book, undoing the changes if the save fails. The phone rows and
 * m_PhoneList are matched by index, so whatever removes a row's number must remove the list's
 * entry too. While a save runs, m_bSaving keeps the editor from refreshing itself on its own
 * changes. After a successful save or removal m_pPerson is null, and the methods that can still be
 * called check for that.
 */
#include "Client/ContactsUI/EditContact.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABLabels.h"
#include "Client/platform/ServiceLocator.h"
#include "useragent/StringExtensions.h"

namespace Client {

namespace {
std::optional<ABMutableMultiValue> PhonesOf(const ABPerson& person)
{
    const ABValue value = person.valueForProperty(kABPhoneProperty);
    const auto* list = std::get_if<ABMultiValue>(&value);
    // No value, a value of another type and an empty list all count as having no phone list.
    if (!list || list->empty())
        return std::nullopt;
    return *list;
}
} // namespace

EditContact::EditContact(ContactEditorEnvironment environment, ABPersonRef person, bool allowDeleteContact)
    : ContactView(environment, nullptr), m_pPerson(std::move(person)), m_AllowDeleteContact(allowDeleteContact)
{
    // The person must not be null here; the factory checks it before building the editor.
    m_PhoneList = PhonesOf(*m_pPerson);
    m_pLocalContact = std::make_shared<LocalContact>(m_pPerson, services());
    m_PreferredContactNumber = m_pLocalContact->preferredNumber();
}

void EditContact::awakeFromNib()
{
    ContactView::awakeFromNib();
    title()->setText(Text("Edit Contact"));
    FillExistingDetails();
    deleteContactButton()->setHidden(!m_AllowDeleteContact);
    scrollToTop();
}

void EditContact::FillExistingDetails()
{
    if (auto image = m_pPerson->imageData(); image && !image->empty())
        editImage()->setImageData(*image);
    auto text = [this](const char* property) -> std::optional<std::string> {
        const ABValue value = m_pPerson->valueForProperty(property);
        if (const auto* s = std::get_if<std::string>(&value))
            return *s;
        return std::nullopt;
    };
    editTextField(*firstName(), text(kABFirstNameProperty));
    editTextField(*lastName(), text(kABLastNameProperty));
    editTextField(*companyName(), text(kABOrganizationProperty));
    const bool favorite = m_pLocalContact->isFavorite();
    toggleFavoriteButton()->setState(favorite);
    toggleFavoriteButton()->setToolTip(Text(favorite ? "kRemoveFavoritesToolTip" : "kAddFavoritesToolTip"));
    const auto numbers = m_pLocalContact->contactNumbers();
    if (numbers && !numbers->empty()) {
        // One row for each number, in order: UpdatePhoneProperty later pairs row i with entry i of
        // m_PhoneList.
        for (const ContactNumber& n : *numbers) {
            fillCellWithContactNumber(n);
            addPhoneContactCell();
        }
    } else {
        setFirstPhoneCellAsPreferred();
    }
    const ABValue emails = m_pPerson->valueForProperty(kABEmailProperty);
    // Each address goes into the last row, and a new row is then added for the next, so a spare
    // row is left at the end.
    if (const auto* list = std::get_if<ABMultiValue>(&emails))
        for (const auto& entry : list->entries()) {
            fillCellWithEmailId(entry.value, ABLabels::localizedLabel(entry.label), emailCells().back());
            addEmailContactCell();
        }
    if (auto note = text(kABNoteProperty); note && !note->empty())
        this->note()->setText(*note);
}

void EditContact::done()
{
    if (isSavingBook() || RefuseUndialableNumbers())
        return;
    saveDataToAB([this] { Leave(); });
}

// Builds the new phone list in a copy, so m_PhoneList still fits the rows if the save fails and
// Done is pressed again. Example: the list holds A, B, C and the rows show A, blank, C, D and the
// blank last one. A and C are replaced in place, index 1 is noted, D is added, and removing entry
// 1 leaves A, C, D.
bool EditContact::UpdatePhoneProperty(ABError& error)
{
    m_PreferredContactNumber.reset();
    const std::vector<ContactCell*> rows = phoneCells();
    const size_t known = m_PhoneList ? m_PhoneList->count() : 0;
    ABMutableMultiValue list = m_PhoneList.value_or(ABMutableMultiValue{});
    // Rows before the blank last one: the first `known` show the list's values, the rest are new.
    std::vector<size_t> blankKnown;
    // Written as i + 1 < size, so that an empty row list does not wrap around as size - 1 would.
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const ContactCell& row = *rows[i];
        const std::string number = row.phoneNumber();
        const bool blank = RemoveCharacters::trim(number).empty();
        if (i < known) {
            if (blank) {
                blankKnown.push_back(i);
                continue;
            }
            list.replaceLabelAtIndex(i, StoredLabel(row.label()));
            list.replaceValueAtIndex(i, number);
        } else if (!blank) {
            list.addValue(number, StoredLabel(row.label()));
        }
        // The number is noted here only; it is applied to the person once the book is written.
        // With no preferred row left, the choice stays empty.
        if (!blank && row.isPreferredContact())
            m_PreferredContactNumber = number;
    }
    // A number cleared without leaving its field is not kept as an empty entry.
    for (auto it = blankKnown.rbegin(); it != blankKnown.rend(); ++it)
        list.removeValueAndLabelAtIndex(*it);
    return m_pPerson->setValue(list, kABPhoneProperty, &error);
}

void EditContact::saveDataToAB(std::function<void()> saved)
{
    // After a finished save or removal there is nothing left to write, so the caller simply goes
    // on.
    if (!m_pPerson) {
        if (saved)
            saved();
        return;
    }
    ABAddressBook* book = m_pPerson->addressBook();
    if (!book) {
        ShowAlert(Text("kEditContactFailedAlert"), Text("kAddressBookUnavailable"));
        return;
    }
    // What the person held, put back when the save does not happen: a later save of the book
    // (another edit) must not write half of this one.
    static const char* const properties[] = {kABFirstNameProperty, kABLastNameProperty, kABOrganizationProperty,
                                             kABNoteProperty,      kABPhoneProperty,    kABEmailProperty};
    // Entry i belongs to properties[i]; restore relies on this pairing.
    std::vector<ABValue> before;
    for (const char* property : properties)
        before.push_back(m_pPerson->valueForProperty(property));
    // The picture is read and put back only when the user chose a new one, as it is otherwise left
    // alone.
    const std::optional<std::vector<uint8_t>> beforeImage = hasChosenPicture() ? m_pPerson->imageData() : std::nullopt;
    // Everything is captured by value because the save's callback may use it after this function
    // has returned; the property list is static and needs no capture.
    auto restore = [person = m_pPerson, before, beforeImage, picture = hasChosenPicture()] {
        for (size_t i = 0; i < before.size(); ++i)
            person->setValue(before[i], properties[i]);
        if (picture)
            person->setImageData(beforeImage);
    };
    // Raised before the first write: a notice about this person would otherwise make
    // contactUpdated refill the form over what the user typed.
    m_bSaving = true;
    setProfilePictureProperty(*m_pPerson);
    setPersonNameProperties(*m_pPerson);
    ABError error;
    if (!UpdatePhoneProperty(error)) {
        restore();
        m_bSaving = false;
        ShowAlert(Text("kEditContactFailedAlert"), error.localizedFailureReason);
        return;
    }
    m_pPerson->removeValueForProperty(kABEmailProperty);
    setEmailProperty(*m_pPerson);
    setNoteProperty(*m_pPerson);
    // The preferred entry goes first, read back only once its entry is saved: a crash between
    // leaves the person and its choice as before, or both as after.
    const int64_t staged = stagePreferredContactNumber(m_pPerson);
    // Names, numbers, addresses, note and picture reach the store in this one transaction.
    SaveBook(*book, [this, staged, restore, saved = std::move(saved)](bool written, const ABError& error) {
        m_bSaving = false;
        if (!written) {
            withdrawStagedPreferredContactNumber(staged);
            restore();
            ShowAlert(Text("kEditContactFailedAlert"), error.localizedFailureReason);
            return;
        }
        if (!m_pPerson)
            return;
        // Preferred number and favorite state are set only now, so a failed save does not change
        // them.
        setPreferredContactNumber(m_pPerson);
        setFavoriteStatus(m_pPerson);
        // Dropped before saved runs, so later notices find no person to refresh from or leave for.
        // saved comes last because it may leave the screen.
        m_pPerson.reset();
        if (saved)
            saved();
    });
}

void EditContact::deleteContact()
{
    // Held in a member because the sheet is still open when this method returns.
    m_pDeleteAlert = std::make_unique<DeleteContactAlert>(*environment().views, *environment().window, services().localizer());
    m_pDeleteAlert->showAlert([this] { deleteContactFromAddressBook(); });
}

void EditContact::deleteContactFromAddressBook()
{
    // Checked again at the answer, since the person may be gone or a save may have begun while the
    // alert was open.
    if (!m_pPerson || isSavingBook())
        return;
    m_pLocalContact->setPreferredNumber(std::nullopt);
    m_pLocalContact->setFavorite(false);
    ABAddressBook* book = m_pPerson->addressBook();
    ABError error;
    if (!book || !book->removeRecord(m_pPerson, &error)) {
        Leave();
        ShowAlert(Text("kDeleteContactFailed"), error.localizedFailureReason);
        m_pPerson.reset();
        return;
    }
    // The editor stays until the store has the removal, so that a failure is told over it; once
    // it has, the removal's notice takes this screen and the person's off the stack.
    SaveBook(*book, [this](bool saved, const ABError& error) {
        if (!saved) {
            ShowAlert(Text("kDeleteContactFailed"), error.localizedFailureReason);
            return;
        }
        Leave();
        m_pPerson.reset();
    });
}

// Keeps m_PhoneList in step when a row loses its number. With A, B, C listed, clearing row 1
// removes B and C becomes entry 1, as its row does once row 1 is gone. E-mail rows, the last phone
// row and rows added beyond the list have no entry, so nothing is removed for them.
void EditContact::ForgetPhoneValue(ContactCell& cell)
{
    const int index = IndexOf(&cell);
    if (!cell.isPhoneCell() || index < 0 || index >= lastPhoneCellIndex() || !m_PhoneList)
        return;
    if (size_t(index) < m_PhoneList->count())
        m_PhoneList->removeValueAndLabelAtIndex(size_t(index));
}

bool EditContact::controlTextDidEndEditing(ContactCell* cell)
{
    if (cell && RemoveCharacters::trim(cell->contactText().text()).empty())
        ForgetPhoneValue(*cell);
    return ContactView::controlTextDidEndEditing(cell);
}

void EditContact::deleteRecord(ContactCell& cell)
{
    // Must come before the base call, as the entry is found by the row's present index.
    ForgetPhoneValue(cell);
    ContactView::deleteRecord(cell);
}

void EditContact::contactRemoved(const std::string& uniqueId)
{
    ContactView::contactRemoved(uniqueId);
    if (m_pPerson && uniqueId == m_pPerson->uniqueId())
        Leave();
}

// A change made elsewhere to this person reloads the whole form, and edits not yet saved give way
// to the stored values.
void EditContact::contactUpdated(const std::string& uniqueId)
{
    if (m_bSaving || !m_pPerson || uniqueId != m_pPerson->uniqueId())
        return;
    RefreshView();
}

void EditContact::RefreshView()
{
    // List and rows are renewed together, and the old rows go first because FillExistingDetails
    // adds to those present.
    m_PhoneList = PhonesOf(*m_pPerson);
    removeAllContactCells();
    FillExistingDetails();
    scrollToTop();
}

} // namespace Client
