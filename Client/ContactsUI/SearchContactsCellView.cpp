#include "Client/ContactsUI/SearchContactsCellView.h"

#include "Client/ContactsUI/ContactRowControls.h"

namespace Client {

void SearchTrackingPolicy::showButtons()
{
    for (View::IButton* b : {audioButton, videoButton, moreButton})
        if (b)
            b->setHidden(false);
    const bool local = m_pContact && m_pContact->isLocalContact();
    if (toggleFavoriteButton)
        toggleFavoriteButton->setHidden(!local);
    if (addEnterpriseContactToABButton)
        addEnterpriseContactToABButton->setHidden(local || !addressBookAvailable);
}

void SearchTrackingPolicy::hideButtons()
{
    for (View::IButton* b : {audioButton, videoButton, moreButton, addEnterpriseContactToABButton})
        if (b)
            b->setHidden(true);
    if (toggleFavoriteButton)
        toggleFavoriteButton->setHidden(true);
}

SearchContactsCellView::SearchContactsCellView(View::IRow& row, Actions actions)
    : m_Row(row), m_Actions(std::move(actions))
{
    // One builder for the row: the outlets by the names the list's actions use.
    m_pName = &row.addLabel("Name");
    const ContactRowControls c = addContactRowControls(row, true, forwardedRowActions(*this, m_Actions));
    m_pAudio = c.audio;
    m_pVideo = c.video;
    m_pStar = c.star;
    m_pAdd = c.add;
    m_pMore = c.more;
    m_Policy.audioButton = m_pAudio;
    m_Policy.videoButton = m_pVideo;
    m_Policy.toggleFavoriteButton = m_pStar;
    m_Policy.addEnterpriseContactToABButton = m_pAdd;
    m_Policy.moreButton = m_pMore;
    m_Policy.setUsesBackground(true);
    m_Policy.awakeFromNib();
    m_Policy.hideButtons();
}

SearchContactsCellView::~SearchContactsCellView()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
}

void SearchContactsCellView::fillFieldsForContact(std::shared_ptr<Contact> contact, NotificationCenter& center,
                                                  UserAgent* userAgent, const Localizer* texts)
{
    m_pContact = std::move(contact);
    m_Row.setHidden(false);
    m_Policy.setContact(m_pContact);
    m_pUpdater = std::make_unique<ContactsCellUIUpdater>(m_pContact, center, userAgent, texts);
    m_pUpdater->setDelegate(this);
    m_pUpdater->updateCellInformation();
}

void SearchContactsCellView::toggleFavorite()
{
    // The store's notification comes back through the updater and sets the star.
    if (m_pContact)
        m_pContact->setFavorite(m_pStar->state());
}

bool SearchContactsCellView::performEnterKeyAction()
{
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    if (!numbers || numbers->size() != 1)
        return false;
    if (m_Actions.callPreferred)
        m_Actions.callPreferred(m_pContact);
    if (m_pDelegate)
        m_pDelegate->pressedEnterKey();
    return true;
}

SearchTextCellView::SearchTextCellView(View::IRow& row, const std::string& name, const std::string& text)
{
    row.addLabel(name).setText(text);
}

} // namespace Client
