#include "Client/ContactsUI/ContactListCellView.h"

#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/Contacts/AddressBookBuddies.h"
#include "Client/ContactsUI/ContactRowControls.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"

namespace Client {

ContactListCellView::ContactListCellView(View::IRow& row, Actions actions, NotificationCenter& center,
                                         UserAgent* userAgent, const Localizer* texts)
    : m_Actions(std::move(actions)), m_Center(center), m_pUserAgent(userAgent), m_pTexts(texts),
      m_pName(&row.addLabel("Name")), m_pPresence(&row.addLabel("Presence")), m_pDetails(&row.addButton("Show details")),
      // Every row of the list calls as a server contact's does: the same button, always shown.
      m_pCall(&row.addButton("Audio call")),
      m_Controls(row, false,
                 {[this](bool video) { Call(video); }, [this] { toggleFavoriteButton(); }, nullptr,
                  [this] {
                      if (m_Actions.showAllNumbers)
                          m_Actions.showAllNumbers(*this);
                  }},
                 m_pCall)
{
    m_pDetails->setImageName("details_arrow");
    m_pDetails->setTitle(texts ? texts->localizedString("kShowDetails", Localizer::kMainTable) : "kShowDetails");
    m_pDetails->setAction([this] {
        if (m_Actions.showDetails)
            m_Actions.showDetails(*this);
    });
    m_pCall->setImageName("mouseover_call_BT");
    m_pCall->setTitle(texts ? texts->localizedString("Call", Localizer::kMainTable) : "Call");
    m_pCall->setAction([this] { Call(false); });
    m_Policy.beforeShowingButtons = [this] { updateCellInformation(); };
    m_Policy.setUsesBackground(true);
    m_Policy.awakeFromNib();
}

void ContactListCellView::MakeButtons()
{
    if (!m_Controls.make())
        return;
    const ContactRowControls& c = m_Controls.controls();
    // The call button is always shown: the policy shows and hides the others.
    m_Policy.videoButton = c.video;
    m_Policy.favoriteButton = c.star;
    m_Policy.moreButton = c.more;
    m_Policy.hideButtons();
}

ContactListCellView::~ContactListCellView()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
}

void ContactListCellView::reInitWithLocalContact(std::shared_ptr<LocalContact> contact)
{
    m_pContact = std::move(contact);
    m_Policy.setContact(m_pContact);
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
    m_pUpdater.reset();
    // The name shows at once; the hover buttons, their state and the observers that keep it wait
    // until the row is first hovered or taken by the keyboard: a long list makes thousands of rows.
    if (m_pContact)
        m_pName->setText(m_pContact->displayName());
    // The number it calls, until the updater writes the label beside it; nothing to call without one.
    const std::optional<std::string> number = m_pContact ? m_pContact->preferredNumber() : std::nullopt;
    m_pCall->setToolTip(number.value_or(""));
    m_pCall->setEnabled(number.has_value());
    updatePresence();
}

void ContactListCellView::updatePresence()
{
    const std::vector<std::string> addresses =
        m_pContact ? AddressBookBuddies::sipAddresses(*m_pContact->person()) : std::vector<std::string>{};
    m_pPresence->setText(AddressBookBuddies::presenceText(AddressBookBuddies::presenceOf(m_pUserAgent, addresses), m_pTexts));
}

void ContactListCellView::updateCellInformation()
{
    if (m_pUpdater || !m_pContact)
        return;
    MakeButtons();
    m_pUpdater = std::make_unique<ContactsCellUIUpdater>(m_pContact, m_Center, m_pUserAgent, m_pTexts);
    m_pUpdater->setDelegate(this);
    m_pUpdater->updateCellInformation();
}

View::IButton* ContactListCellView::moreButton()
{
    updateCellInformation();
    return m_Controls.controls().more;
}

void ContactListCellView::showKeyBoardHighlight()
{
    updateCellInformation();
    TableCellView::showKeyBoardHighlight();
}

void ContactListCellView::toggleFavoriteButton()
{
    // The store's notification comes back through the updater and sets the star.
    if (View::IToggleButton* star = m_Controls.controls().star; m_pContact && star)
        m_pContact->setFavorite(star->state());
}

void ContactListCellView::Call(bool video)
{
    if (!m_pContact || !m_pUserAgent)
        return;
    const std::optional<std::string> number = m_pContact->preferredNumber();
    if (!number)
        return;
    AddressOfRecordRef address =
        AddressOfRecord::addressOfRecordWithExtension(*number, ABPersonWJHelpers::fullName(*m_pContact->person()));
    if (video)
        m_pUserAgent->placeVideoCallWithAddress(address, true);
    else
        m_pUserAgent->placeAudioCallWithAddress(address, true);
}

bool ContactListCellView::performEnterKeyAction()
{
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    if (!numbers || numbers->size() != 1)
        return false;
    Call(false);
    return true;
}

} // namespace Client
