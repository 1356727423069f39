#include "Client/ContactsUI/RecentTableCellView.h"

#include "Client/ContactsUI/ContactRowControls.h"
#include "Client/ContactsUI/RecentCallToolTip.h"

namespace Client {

RecentTableCellView::RecentTableCellView(View::IRow& row, Services services, Actions actions)
    : m_Row(row), m_Services(services), m_Actions(std::move(actions))
{
    m_pKind = &row.addImageView("Call type");
    m_pName = &row.addLabel("Name");
    m_pOutcome = &row.addLabel("Call outcome");
    m_pTime = &row.addLabel("Call time");
    const ContactRowControls c = addContactRowControls(row, true, forwardedRowActions(*this, m_Actions));
    m_pAudio = c.audio;
    m_pVideo = c.video;
    m_pStar = c.star;
    m_pCreate = c.add;
    m_pMore = c.more;
    m_pDetails = &row.addButton("Details");
    m_pDetails->setImageName("disclosure_arrow");
    m_pDetails->setAction([this] {
        if (m_Actions.showDetails)
            m_Actions.showDetails(*this);
    });
    // Each picture-only button says what it does.
    if (m_Services.texts) {
        m_pDetails->setToolTip(m_Services.texts->localizedString("kDetailsToolTip", Localizer::kMainTable));
        if (m_pCreate)
            m_pCreate->setToolTip(m_Services.texts->localizedString("kAddToAddressBookToolTip", Localizer::kMainTable));
    }
    m_Policy.audioButton = m_pAudio;
    m_Policy.videoButton = m_pVideo;
    m_Policy.moreButton = m_pMore;
    m_Policy.createNewContactButton = m_pCreate;
    m_Policy.favoriteButton = m_pStar;
    m_Policy.setUsesBackground(true);
    m_Policy.awakeFromNib();
    m_Policy.hideButtons();
}

RecentTableCellView::~RecentTableCellView()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
}

void RecentTableCellView::setLocalContact(std::shared_ptr<Contact> contact)
{
    if (contact == m_pContact)
        return;
    m_pContact = std::move(contact);
    m_Policy.setContact(m_pContact);
}

void RecentTableCellView::fillFieldsWithRecentCall(const UCRecentCall& call)
{
    m_Call = call;
    m_pOutcome->setText(call.displayOutcome(m_Services.texts));
    m_pOutcome->setHidden(m_pOutcome->text().empty());
    updateTimeForRecentCall(call);
    m_pKind->setImageName(call.getCallFilterImageForRecentList());
    m_pKind->setToolTip(RecentCallToolTip(call).toolTip(m_Services.texts));
    updateCellInformation();
}

void RecentTableCellView::updateCellInformation()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
    m_pUpdater.reset();
    if (!m_pContact || !m_Services.center)
        return;
    m_pUpdater = std::make_unique<ContactsCellUIUpdater>(m_pContact, *m_Services.center, m_Services.userAgent,
                                                         m_Services.texts);
    m_pUpdater->setDelegate(this);
    m_pUpdater->updateCellInformation();
}

void RecentTableCellView::updateTimeForRecentCall(const UCRecentCall& call)
{
    m_pTime->setText(m_pLocale ? m_pLocale->stringForSpeechDate(call.startTime) : std::string());
}

void RecentTableCellView::toggleFavorite()
{
    // The store announces the change, which the updater shows on the star.
    if (m_pContact)
        m_pContact->setFavorite(m_pStar->state());
}

bool RecentTableCellView::performEnterKeyAction()
{
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    // A caller outside the address book has its one number.
    if (m_pContact && !m_pContact->isLocalContact()) {
        if (m_Actions.callBack)
            m_Actions.callBack(*this);
        return true;
    }
    if (!numbers || numbers->size() != 1)
        return false;
    if (m_Actions.callBack)
        m_Actions.callBack(*this);
    return true;
}

} // namespace Client
