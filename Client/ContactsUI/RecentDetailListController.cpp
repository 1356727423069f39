#include "Client/ContactsUI/RecentDetailListController.h"

namespace Client {

RecentDetailListController::RecentDetailListController(ContactsScreenEnvironment environment, ABPersonRef person,
                                                       UCRecentCall call, View::IWindow& container,
                                                       View::IRowList* list)
    : DetailsTableListController(std::move(environment), std::move(person), container, list), m_Call(std::move(call))
{
}

int RecentDetailListController::tableHeight(double cellHeight) const
{
    return (PhoneCount() + EmailCount()) * int(cellHeight);
}

std::unique_ptr<TableCellView> RecentDetailListController::cellForRow(int row, View::IRow& rowView)
{
    ContactDetailCellView::Actions actions;
    actions.call = [this](ContactDetailCellView& c, bool video) {
        if (video)
            makeVideoCall(c);
        else
            makeAudioCall(c);
    };
    auto c = std::make_unique<RecentDetailCellView>(rowView, std::move(actions), *m_Env.ui.center, m_Env.ui.userAgent);
    c->policy().setDelegate(this);
    c->fillContactDetailFields(detailsForRow(row), m_Call, m_Env.ui.texts);
    return c;
}

} // namespace Client
