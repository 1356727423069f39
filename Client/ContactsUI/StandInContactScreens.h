#pragma once
// The contact screens until the contacts tab's own are connected: each pushed screen says what it
// stands for, and the known caller's list shows the person's numbers with their labels. Main
// thread only.

#include "Client/ContactsUI/ContactScreenFactory.h"

namespace Client {

class StandInContactScreens final : public ContactScreenFactory {
public:
    explicit StandInContactScreens(const Localizer* texts = nullptr) : m_pTexts(texts) {}
    std::unique_ptr<WJViewController> contactDetails(const ABPersonRef& person) override;
    std::unique_ptr<WJViewController> allContacts(int backButtonIdentifier) override;
    std::unique_ptr<WJViewController> addContact(const std::string& name, const std::string& number) override;
    std::unique_ptr<WJViewController> editPerson(const ABPersonRef& person) override;
    std::unique_ptr<WJViewController> addToExistingContact(const UCRecentCall& call) override;
    std::unique_ptr<RecentDetailList> recentDetailList(View::IWindow& container, View::IRowList& list,
                                                       const ABPersonRef& person, const UCRecentCall& call) override;

private:
    const Localizer* m_pTexts;
};

// The screen a stand-in pushes: a back button and a label "Stand-in" with its description.
class StandInScreen final : public WJViewController {
public:
    explicit StandInScreen(std::string description) : m_Description(std::move(description)) {}
    const std::string& description() const { return m_Description; }

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    std::string m_Description;
};

} // namespace Client
