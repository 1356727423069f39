#pragma once
// The address book search: the words of the text against the user's address book, on the one
// worker of all address book searches, which reads the store through a read-only connection of
// its own; all matches arrive at once, as contacts of the main thread's book. Every change of the
// book restarts the search.

#include <memory>

#include "Client/Contacts/BaseSearchContactExecutor.h"
#include "Client/Contacts/ContactsDelegate.h"
#include "Client/Contacts/ContactsInteractor.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

class SearchLocalContactExecutor final : public BaseSearchContactExecutor, private ContactsDelegate {
public:
    SearchLocalContactExecutor(ServiceFinder& services, IMainThread& mainThread);

    void cancel() override;
    void enumerateSearchResultsUsingBlock(const ResultsBlock& block) override;

    class LocalShared;

private:
    static void Body(const std::shared_ptr<Shared>& shared);
    void RestartSearch();

    void contactsDatabaseRestored() override { RestartSearch(); }
    void contactAdded(const std::string&) override { RestartSearch(); }
    void contactRemoved(const std::string&) override { RestartSearch(); }
    void contactUpdated(const std::string&) override { RestartSearch(); }

    ServiceFinder& m_Services;
    std::unique_ptr<ContactsInteractor> m_pContactsInteractor;
};

} // namespace Client
