#include "Client/ContactsUI/ContactDetailCellView.h"

#include "Client/ContactsUI/ContactRowControls.h"

namespace Client {

ContactDetailCellView::ContactDetailCellView(View::IRow& row, Actions actions, NotificationCenter& center,
                                             UserAgent* userAgent)
    : m_Row(row), m_Actions(std::move(actions))
{
    m_pLabel = &row.addLabel("Label");
    m_pValue = &row.addLabel("Value");
    m_pPreferred = &row.addImageView("Preferred number");
    m_pPreferred->setImageName("preferred_number_indicator");
    m_pPreferred->setHidden(true);
    const CallButtons calls = addCallButtons(row, [this](bool video) {
        if (m_Actions.call)
            m_Actions.call(*this, video);
    });
    m_pAudio = calls.audio;
    m_pVideo = calls.video;
    m_pPolicy = std::make_unique<ContactsTrackingPolicy>(*m_pAudio, *m_pVideo, center, userAgent);
    m_pPolicy->awakeFromNib();
    m_pPolicy->hideButtons();
}

std::string ContactDetailCellView::typeSelectString()
{
    return detailTypeSelectString(m_pLabel->text(), m_pValue->text());
}

void ContactDetailCellView::fillContactDetailFields(const ContactDetails& details)
{
    m_pLabel->setText(details.contactLabel);
    m_pValue->setText(details.contactValue);
    m_IsPhoneCell = details.isPhoneContact;
    m_pPreferred->setHidden(!details.isPreferred);
}

} // namespace Client
