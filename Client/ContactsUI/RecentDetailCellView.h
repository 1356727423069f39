#pragma once
// A row of a recent call's details list: as a contact details row, and the row of the call's own
// number carries the call's kind icon and is marked as the call's row.

#include "Client/Contacts/Recents/UCRecentCall.h"
#include "Client/ContactsUI/ContactDetailCellView.h"

namespace Client {

class RecentDetailCellView final : public ContactDetailCellView {
public:
    RecentDetailCellView(View::IRow& row, Actions actions, NotificationCenter& center, UserAgent* userAgent);

    void fillContactDetailFields(const ContactDetails& details, const UCRecentCall& call, const Localizer* texts);
    View::IImageView* callFilterType() const { return m_pCallFilterType; }
    // Whether this is the row of the call's number (written in bold where the backend has fonts).
    bool isCallRow() const { return m_IsCallRow; }

    // A phone row matches the call when its number is the call's address as it stands or with the
    // address's special characters removed.
    static bool matchesCall(const ContactDetails& details, const UCRecentCall& call);

private:
    View::IImageView* m_pCallFilterType;
    bool m_IsCallRow = false;
};

} // namespace Client
