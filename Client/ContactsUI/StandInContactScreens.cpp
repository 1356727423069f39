#include "Client/ContactsUI/StandInContactScreens.h"

#include "Client/Contacts/ABPersonWJHelpers.h"

namespace Client {

namespace {

class StandInDetailList final : public RecentDetailList {
public:
    explicit StandInDetailList(int rows) : m_Rows(rows) {}
    int tableHeight() const override { return m_Rows * kContactListRowHeight; }

private:
    int m_Rows;
};

std::string NameOf(const ABPersonRef& person) { return person ? ABPersonWJHelpers::fullName(*person) : std::string(); }

} // namespace

std::unique_ptr<View::IPanel> StandInScreen::loadView(View::IViewFactory& views)
{
    auto panel = WJViewController::loadView(views);
    panel->addLabel("Stand-in").setText(m_Description);
    return panel;
}

std::unique_ptr<WJViewController> StandInContactScreens::contactDetails(const ABPersonRef& person)
{
    return std::make_unique<StandInScreen>("Contact details: " + NameOf(person));
}

std::unique_ptr<WJViewController> StandInContactScreens::allContacts(int backButtonIdentifier)
{
    return std::make_unique<StandInScreen>("All contacts, back to " + std::to_string(backButtonIdentifier));
}

std::unique_ptr<WJViewController> StandInContactScreens::addContact(const std::string& name, const std::string& number)
{
    return std::make_unique<StandInScreen>("New contact: " + name + ", " + number);
}

std::unique_ptr<WJViewController> StandInContactScreens::editPerson(const ABPersonRef& person)
{
    return std::make_unique<StandInScreen>("Edit contact: " + NameOf(person));
}

std::unique_ptr<WJViewController> StandInContactScreens::addToExistingContact(const UCRecentCall& call)
{
    return std::make_unique<StandInScreen>("Add " + call.address.value_or("") + " to a contact, back to " +
                                           std::to_string(kBackToRecentDetails));
}

std::unique_ptr<RecentDetailList> StandInContactScreens::recentDetailList(View::IWindow&, View::IRowList& list,
                                                                          const ABPersonRef& person,
                                                                          const UCRecentCall& call)
{
    int rows = 0;
    if (person) {
        const ABMultiValue phones = ABPersonWJHelpers::phones(*person);
        const auto marked = ABPersonWJHelpers::identifierOfPhoneNumber(*person, call.address.value_or(""));
        for (size_t i = 0; i < phones.count(); ++i) {
            View::IRow& row = list.addRow("Number " + std::to_string(i + 1));
            const std::string label = phones.labelAtIndex(i).value_or("");
            row.addLabel("Label").setText(m_pTexts ? m_pTexts->localizedString(label, Localizer::kMainTable) : label);
            row.addLabel("Number").setText(phones.valueAtIndex(i).value_or(""));
            View::IImageView& icon = row.addImageView("Call type");
            if (marked && marked == phones.identifierAtIndex(i))
                icon.setImageName(call.getCallFilterImageForRecentDetails());
            ++rows;
        }
    }
    return std::make_unique<StandInDetailList>(rows);
}

} // namespace Client
