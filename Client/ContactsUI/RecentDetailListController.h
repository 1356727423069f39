#pragma once
// A recent call's variant of the details list: the person's phones and e-mails without separator
// or note, the row of the call's number marked with the call's kind.

#include "Client/Contacts/Recents/UCRecentCall.h"
#include "Client/ContactsUI/DetailsTableListController.h"
#include "Client/ContactsUI/RecentDetailCellView.h"

namespace Client {

inline constexpr double kRecentDetailCellHeight = 24;

class RecentDetailListController final : public DetailsTableListController {
public:
    // The rows go into the list when one is given, else into a list of their own in the container.
    RecentDetailListController(ContactsScreenEnvironment environment, ABPersonRef person, UCRecentCall call,
                               View::IWindow& container, View::IRowList* list = nullptr);

    const UCRecentCall& recentCall() const { return m_Call; }
    // The rows' height for the screen's layout: the rows times one row's height, cut to whole points.
    int tableHeight(double cellHeight = kRecentDetailCellHeight) const;
    bool hasContactNumberAndEmailSeparator() const override { return false; }
    int numberOfRows() override { return PhoneCount() + EmailCount(); }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;

private:
    UCRecentCall m_Call;
};

} // namespace Client
