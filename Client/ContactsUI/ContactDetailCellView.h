#pragma once
// A phone or e-mail row of a details list: its label and value, the mark of the preferred number,
// and on a phone row the audio and video buttons under the pointer. An e-mail row never tracks the
// pointer, so it never shows call controls. Main thread only.

#include <functional>
#include <memory>

#include "Client/Contacts/ContactDetails.h"
#include "Client/Contacts/WJTableView.h"
#include "Client/ContactsUI/ContactsTrackingPolicy.h"

namespace Client {

class ContactDetailCellView : public TableCellView {
public:
    struct Actions {
        std::function<void(ContactDetailCellView&, bool video)> call;
    };
    ContactDetailCellView(View::IRow& row, Actions actions, NotificationCenter& center, UserAgent* userAgent);

    void fillContactDetailFields(const ContactDetails& details);
    bool isPhoneCell() const { return m_IsPhoneCell; }
    View::ILabel* label() const { return m_pLabel; }
    View::ILabel* value() const { return m_pValue; }
    View::IImageView* preferredNumberIndicator() const { return m_pPreferred; }
    View::IButton* audioCallButton() const { return m_pAudio; }
    View::IButton* videoCallButton() const { return m_pVideo; }
    ContactsTrackingPolicy& policy() { return *m_pPolicy; }

    TrackingPolicy* trackingPolicy() override { return m_IsPhoneCell ? m_pPolicy.get() : nullptr; }
    std::string typeSelectString() override;

protected:
    View::IRow& m_Row;

private:
    Actions m_Actions;
    View::ILabel* m_pLabel;
    View::ILabel* m_pValue;
    View::IImageView* m_pPreferred;
    View::IButton* m_pAudio;
    View::IButton* m_pVideo;
    std::unique_ptr<ContactsTrackingPolicy> m_pPolicy;
    bool m_IsPhoneCell = false;
};

} // namespace Client
