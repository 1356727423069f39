#pragma once
// The contact details' variant of the details list: phones, the separator, e-mails, and a last row
// with the person's note and the date of its last change.

#include "Client/ContactsUI/DetailsTableListController.h"

namespace Client {

class ContactDetailListController final : public DetailsTableListController {
public:
    using DetailsTableListController::DetailsTableListController;

    int numberOfRows() override { return PhoneCount() + Separator() + EmailCount() + 1; }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
};

} // namespace Client
