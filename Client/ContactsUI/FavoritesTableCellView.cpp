#include "Client/ContactsUI/FavoritesTableCellView.h"

#include "Client/Contacts/ABPersonWJHelpers.h"
#include "Client/ContactsUI/ContactRowControls.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"

namespace Client {

FavoritesTableCellView::FavoritesTableCellView(View::IRow& row, Services services, Actions actions)
    : m_Row(row), m_Services(services), m_Actions(std::move(actions))
{
    m_pDelete = &row.addButton("Delete");
    m_pDelete->setImageName("favorite_delete_BT");
    m_pReorder = &row.addImageView("Reorder");
    m_pReorder->setImageName("favorite_reorder");
    m_pName = &row.addLabel("Name");
    const ContactRowControls c = addContactRowControls(
        row, false,
        {[this](bool video) { Call(video); },
         // The star was on; its click turns it off, which removes the favourite.
         [this] {
             if (m_pContact)
                 m_pContact->setFavorite(m_pStar->state());
         },
         {},
         [this] {
             if (m_Actions.showAllNumbers)
                 m_Actions.showAllNumbers(*this);
         }});
    m_pAudio = c.audio;
    m_pVideo = c.video;
    m_pStar = c.star;
    m_pMore = c.more;
    m_pDetails = &row.addButton("Details");
    m_pDetails->setImageName("disclosure_arrow");
    m_pDetails->setAction([this] {
        if (m_Actions.showDetails)
            m_Actions.showDetails(*this);
    });
    m_pDelete->setAction([this] {
        if (m_Actions.deleteRow)
            m_Actions.deleteRow(*this);
    });
    m_Policy.audioButton = m_pAudio;
    m_Policy.videoButton = m_pVideo;
    m_Policy.showMore = m_pMore;
    m_Policy.favoriteButton = m_pStar;
    m_Policy.setUsesBackground(true);
    m_Policy.awakeFromNib();
    m_Policy.hideButtons();
    setEditingLayout(false);
}

FavoritesTableCellView::~FavoritesTableCellView()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
}

void FavoritesTableCellView::fillFieldsForFavorite(const Favorite& favorite)
{
    if (m_Services.services)
        reInitWithLocalContact(LocalContact::initWithABPersonUniqueID(favorite.uniqueID, *m_Services.services));
}

void FavoritesTableCellView::reInitWithLocalContact(std::shared_ptr<LocalContact> contact)
{
    m_pContact = std::move(contact);
    updateCellInformation();
}

void FavoritesTableCellView::updateCellInformation()
{
    if (m_pUpdater)
        m_pUpdater->setDelegate(nullptr);
    m_pUpdater.reset();
    if (!m_pContact || !m_Services.center) {
        m_pName->setText("");
        return;
    }
    m_pUpdater = std::make_unique<ContactsCellUIUpdater>(m_pContact, *m_Services.center, m_Services.userAgent,
                                                         m_Services.texts);
    m_pUpdater->setDelegate(this);
    m_pUpdater->updateCellInformation();
}

void FavoritesTableCellView::removeFavorite()
{
    if (m_pContact)
        m_pContact->setFavorite(false);
}

void FavoritesTableCellView::setEditingLayout(bool editing, bool animated)
{
    m_Indent = editing ? kFavoriteEditingIndent : 0;
    std::weak_ptr<bool> alive = m_pAlive;
    if (editing) {
        Slide(kFavoriteEditingIndent, animated, [this, alive] {
            if (alive.expired())
                return;
            m_pDelete->setHidden(false);
            m_pReorder->setHidden(false);
        });
        return;
    }
    m_pDelete->setHidden(true);
    Slide(0, animated, [this, alive] {
        if (alive.expired())
            return;
        m_pReorder->setHidden(true);
        m_pDelete->setEnabled(true);
        m_pDelete->setHidden(true);
    });
}

void FavoritesTableCellView::Slide(int offset, bool animated, std::function<void()> done)
{
    // The delete button and the handle, added first, stand in the slid space.
    constexpr int kLeadingControls = 2;
    if (m_Services.motion)
        m_Services.motion->slideRow(m_Row, offset, kLeadingControls, animated, std::move(done));
    else
        done();
}

void FavoritesTableCellView::Call(bool video)
{
    if (!m_pContact || !m_Services.userAgent)
        return;
    const auto number = m_pContact->preferredNumber();
    if (!number || number->empty())
        return;
    const AddressOfRecordRef address =
        AddressOfRecord::addressOfRecordWithExtension(*number, ABPersonWJHelpers::fullName(*m_pContact->person()));
    if (video)
        m_Services.userAgent->placeVideoCallWithAddress(address, true);
    else
        m_Services.userAgent->placeAudioCallWithAddress(address, true);
}

bool FavoritesTableCellView::performEnterKeyAction()
{
    const auto numbers = m_pContact ? m_pContact->contactNumbers() : std::nullopt;
    if (!numbers || numbers->size() != 1)
        return false;
    Call(false);
    return true;
}

void FavoritesTableCellView::showKeyBoardHighlight()
{
    // The table highlights the row itself; the name keeps its plain text.
    TableCellView::showKeyBoardHighlight();
}

void FavoritesTableCellView::hideKeyBoardHighlight()
{
    TableCellView::hideKeyBoardHighlight();
}

} // namespace Client
