#include "Client/ContactsUI/SearchContactsCellView.h"

#include "Client/ContactsUI/ContactRowControls.h"

namespace Client {

void SearchTrackingPolicy::showButtons()
{
    if (beforeShowingButtons)
        beforeShowingButtons();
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
    : m_Row(row), m_Actions(std::move(actions)), m_Controls(row, true, forwardedRowActions(*this, m_Actions))
{
    // One builder for the row: the outlets by the names the list's actions use.
    m_pName = &row.addLabel("Name");
    m_Policy.beforeShowingButtons = [this] { makeButtons(); };
    m_Policy.setUsesBackground(true);
    m_Policy.awakeFromNib();
}

void SearchContactsCellView::makeButtons()
{
    if (!m_Controls.make())
        return;
    const ContactRowControls& c = m_Controls.controls();
    m_Policy.audioButton = c.audio;
    m_Policy.videoButton = c.video;
    m_Policy.toggleFavoriteButton = c.star;
    m_Policy.addEnterpriseContactToABButton = c.add;
    m_Policy.moreButton = c.more;
    m_Policy.hideButtons();
    MakeUpdater();
}

void SearchContactsCellView::MakeUpdater()
{
    if (m_pUpdater || !m_pContact || !m_pCenter)
        return;
    m_pUpdater = std::make_unique<ContactsCellUIUpdater>(m_pContact, *m_pCenter, m_pUserAgent, m_pTexts);
    m_pUpdater->setDelegate(this);
    m_pUpdater->updateCellInformation();
}

void SearchContactsCellView::showKeyBoardHighlight()
{
    makeButtons();
    TableCellView::showKeyBoardHighlight();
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
    m_pCenter = &center;
    m_pUserAgent = userAgent;
    m_pTexts = texts;
    m_Row.setHidden(false);
    m_Policy.setContact(m_pContact);
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
    m_pUpdater.reset();
    // The name shows at once; the buttons' state and the observers that keep it wait for the
    // buttons (a search can find thousands).
    m_pName->setText(m_pContact ? m_pContact->displayName() : std::string());
    if (m_Controls.made())
        MakeUpdater();
}

void SearchContactsCellView::contactUpdated(const std::string& uniqueId)
{
    // A row with its updater hears the change itself.
    if (!m_pUpdater && m_pContact && m_pContact->isLocalContact() && m_pContact->uniqueID() == uniqueId)
        m_pName->setText(m_pContact->displayName());
}

void SearchContactsCellView::toggleFavorite()
{
    // The store's notification comes back through the updater and sets the star.
    if (View::IToggleButton* star = m_Controls.controls().star; m_pContact && star)
        m_pContact->setFavorite(star->state());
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
