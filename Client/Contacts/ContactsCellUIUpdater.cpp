/*
 * Writes a contact's state into the controls its delegate, the row, hands out.
 * updateCellInformation sets everything once and subscribes to later changes; notifications then
 * refresh just the parts they concern. The controls are asked for anew at each update and may be
 * null, so a row that is only partly built is fine. Set the delegate before the first update,
 * since without one nothing is written.
 */
#include "Client/Contacts/ContactsCellUIUpdater.h"

#include "Client/Contacts/LocalContact.h"
#include "useragent/UserAgent.h"

namespace Client {

ContactsCellUIUpdater::ContactsCellUIUpdater(std::shared_ptr<Contact> contact, NotificationCenter& center,
                                             UserAgent* userAgent, const Localizer* texts)
    : m_pContact(std::move(contact)), m_Center(center), m_pUserAgent(userAgent), m_pTexts(texts)
{
}

// The observers go first (their tokens), then the interactor and the contact.
ContactsCellUIUpdater::~ContactsCellUIUpdater()
{
    // The callbacks capture this object, so they end before its members do.
    m_Observers.clear();
    if (m_pContactsInteractor)
        m_pContactsInteractor->setDelegate(nullptr);
}

std::string ContactsCellUIUpdater::Text(const std::string& key) const
{
    // Without a localizer the key itself is shown.
    return m_pTexts ? m_pTexts->localizedString(key, Localizer::kMainTable) : key;
}

void ContactsCellUIUpdater::updateCellInformation()
{
    // Dropping the old tokens first lets a row be updated repeatedly without hearing each
    // notification twice.
    m_Observers.clear();
    m_Observers.push_back(observe<Note::VideoSupportChanged>(m_Center, [this](const Note::VideoSupportChanged::Payload& p) {
        if (p.kVideoAllowed)
            UpdateCallButtons();
    }));
    UpdateName();
    if (m_pContact && m_pContact->isLocalContact()) {
        const auto* local = dynamic_cast<LocalContact*>(m_pContact.get());
        const ABPersonRef person = local ? local->person() : nullptr;
        // People are compared by object, not by ID. If the contact is not a LocalContact, person
        // is null and no notification matches; the star then keeps the state set below.
        auto same = [person](const std::optional<ABPersonRef>& p) { return p && person && p->get() == person.get(); };
        m_Observers.push_back(observe<Note::FavoritesAdded>(m_Center, [this, same](const Note::FavoritesAdded::Payload& p) {
            if (same(p.object))
                SetStar(true);
        }));
        m_Observers.push_back(observe<Note::FavoriteRemoved>(m_Center, [this, same](const Note::FavoriteRemoved::Payload& p) {
            if (same(p.object))
                SetStar(false);
        }));
        m_pContactsInteractor = std::make_unique<ContactsInteractor>(m_Center);
        m_pContactsInteractor->setDelegate(this);
        SetStar(m_pContact->isFavorite());
    }
    UpdateCallButtons();
    UpdateMoreButton();
}

void ContactsCellUIUpdater::UpdateName()
{
    if (View::ILabel* name = m_pDelegate ? m_pDelegate->displayNameTextField() : nullptr)
        name->setText(m_pContact ? m_pContact->displayName() : std::string());
}

void ContactsCellUIUpdater::UpdateCallButtons()
{
    if (!m_pDelegate)
        return;
    View::IButton* audio = m_pDelegate->audioCallButton();
    View::IButton* video = m_pDelegate->videoCallButton();
    // A row whose buttons are not made yet asks for no numbers.
    if (!audio && !video)
        return;
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    // A contact without numbers turns both buttons off. With no contact at all the code goes on,
    // and the tip can come from the row alone.
    if (m_pContact && (!numbers || numbers->empty())) {
        for (View::IButton* b : {audio, video})
            if (b) {
                b->setEnabled(false);
                b->setToolTip("");
            }
        return;
    }
    std::string tip;
    // The row's own tip wins even when it is an empty string, since only nullopt falls through to
    // the preferred number.
    if (auto own = m_pDelegate->toolTipforCallButton())
        tip = *own;
    else if (m_pContact)
        tip = m_pContact->displayPreferredNumber().value_or("");
    if (audio) {
        audio->setEnabled(true);
        audio->setToolTip(tip);
    }
    // No user agent counts as video not allowed.
    const bool videoAllowed = m_pUserAgent && m_pUserAgent->isVideoAllowed();
    if (video) {
        video->setEnabled(videoAllowed);
        video->setToolTip(videoAllowed ? tip : std::string());
    }
}

void ContactsCellUIUpdater::UpdateMoreButton()
{
    View::IButton* more = m_pDelegate ? m_pDelegate->moreButton() : nullptr;
    if (!more)
        return;
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    const bool any = numbers && !numbers->empty();
    more->setEnabled(any);
    more->setToolTip(any ? Text("kMoreOptionToolTip") : std::string());
}

void ContactsCellUIUpdater::SetStar(bool on)
{
    View::IToggleButton* star = m_pDelegate ? m_pDelegate->favoriteButton() : nullptr;
    if (!star)
        return;
    star->setState(on);
    // The tip names what a click would do, not the present state: a lit star offers removal.
    star->setToolTip(Text(on ? "kRemoveFavoritesToolTip" : "kAddFavoritesToolTip"));
}

void ContactsCellUIUpdater::contactUpdated(const std::string& uniqueId)
{
    // A contact without an ID never equals the given one, so it ignores every update. The star is
    // left alone, as the favourites notifications drive it.
    if (!m_pContact || m_pContact->uniqueID() != uniqueId)
        return;
    UpdateName();
    UpdateCallButtons();
    UpdateMoreButton();
}

} // namespace Client
