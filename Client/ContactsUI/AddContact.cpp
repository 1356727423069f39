#include "Client/ContactsUI/AddContact.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

void AddContact::awakeFromNib()
{
    ContactView::awakeFromNib();
    disableFavorite();
    setFirstPhoneCellAsPreferred();
}

void AddContact::done()
{
    if (isSavingBook() || RefuseUndialableNumbers())
        return;
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    if (!book) {
        ShowAlert(Text("kAddContactFailedAlertMessage"), Text("kAddressBookUnavailable"));
        return;
    }
    auto person = ABPerson::make();
    setPersonNameProperties(*person);
    setPhoneProperty(*person);
    setEmailProperty(*person);
    setNoteProperty(*person);
    setProfilePictureProperty(*person);
    ABError error;
    if (!book->addRecord(person, &error)) {
        ShowAlert(Text("kAddContactFailedAlertMessage"), error.localizedFailureReason);
        return;
    }
    // The person and its membership go into the store in one save: a crash keeps both or neither.
    const bool joined = !group() || group()->addMember(person);
    const int64_t staged = stagePreferredContactNumber(person);
    SaveBook(*book, [this, person, joined, staged](bool saved, const ABError& error) {
        if (!saved) {
            withdrawStagedPreferredContactNumber(staged);
            // Nothing was written; the form keeps what the user typed, the book nothing of it.
            if (group() && joined)
                group()->removeMember(person);
            if (ABAddressBook* book = person->addressBook())
                book->removeRecord(person);
            ShowAlert(Text("kAddContactFailedAlertMessage"), error.localizedFailureReason);
            return;
        }
        m_pAdded = person;
        if (!joined) {
            DisplaySaveError();
            Leave();
            return;
        }
        setPreferredContactNumber(person);
        setFavoriteStatus(person);
        Leave();
    });
}

void AddContact::DisplaySaveError()
{
    std::string name;
    const ABValue value = group()->valueForProperty(kABGroupNameProperty);
    if (const auto* n = std::get_if<std::string>(&value))
        name = *n;
    const std::string format = services().localizer().formatString("kAddContactFailedAlertInformativeText");
    std::string informative = format;
    if (const auto at = format.find("%@"); at != std::string::npos)
        informative = format.substr(0, at) + name + format.substr(at + 2);
    ShowAlert(Text("kAddContactFailedAlertMessage"), informative);
}

} // namespace Client
