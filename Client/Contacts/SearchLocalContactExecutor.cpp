#include "Client/Contacts/SearchLocalContactExecutor.h"

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/LDAPConstants.h"
#include "Client/Contacts/LocalABSearchElementGenerator.h"
#include "Client/Contacts/LocalContact.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {
constexpr const char* kMethod = "SearchLocalContactExecutor";
// The longest a search waits for the store worker's writes before it reads.
constexpr double kSaveWaitSeconds = 5;

// The worker's own read connection, kept for the next search while the store stays the same.
ABAddressBook* WorkerBook(const std::string& path, std::string& why)
{
    static std::unique_ptr<ABAddressBook> book;  // the worker thread's only
    if (!book || book->path() != path) {
        book.reset();
        book = ABAddressBook::open(path, ABAddressBook::Access::ReadOnly, &why);
    }
    return book.get();
}
} // namespace

class SearchLocalContactExecutor::LocalShared final : public BaseSearchContactExecutor::Shared {
public:
    LocalShared(ServiceFinder& finder, IMainThread& main)
        : Shared(main, SearchQueue::addressBookSearchQueue()), services(finder)
    {
    }
    ServiceFinder& services;  // main thread only
};

SearchLocalContactExecutor::SearchLocalContactExecutor(ServiceFinder& services, IMainThread& mainThread)
    : BaseSearchContactExecutor(std::make_shared<LocalShared>(services, mainThread), &SearchLocalContactExecutor::Body),
      m_Services(services),
      m_pContactsInteractor(std::make_unique<ContactsInteractor>(services.notificationCenter()))
{
    m_pContactsInteractor->setDelegate(this);
}

void SearchLocalContactExecutor::cancel()
{
    const int32_t state = searchState();
    if (state == SearchStateCancelling || state == SearchStateCancelled)
        return;
    BaseSearchContactExecutor::cancel();
    m_pShared->resetSearchResults();
    WJCoreLogger::logDebugInMethod(kMethod, "Search will cancel. Search String:%s \n", searchText().value_or("").c_str());
}

void SearchLocalContactExecutor::RestartSearch()
{
    cancel();
    search();
}

void SearchLocalContactExecutor::enumerateSearchResultsUsingBlock(const ResultsBlock& block)
{
    block(m_Services.localizer().localizedString("kLocalDirectoryResults", Localizer::kMainTable), searchState(),
          m_pShared->searchResponseMessage, m_pShared->searchResults);
}

void SearchLocalContactExecutor::Body(const std::shared_ptr<Shared>& base)
{
    LocalShared& s = static_cast<LocalShared&>(*base);
    s.searchState = SearchStateInProgress;
    std::optional<std::string> text;
    std::optional<std::string> path;
    std::shared_ptr<StoreWorker::Fence> written;
    if (!s.onMain([&] {
            WJCoreLogger::logDebugInMethod(kMethod, "Start: %s\n", s.searchText.value_or("").c_str());
            text = s.searchText;
            if (ABAddressBook* shared = ABAddressBook::sharedAddressBook())
                path = shared->path();
            written = s.services.storeWorker().fence();
            s.resetSearchResults();
        }))
        return;
    // A save the store worker has yet to write is found too: the search reads after it.
    if (!written->wait(kSaveWaitSeconds))
        WJCoreLogger::logWarnInMethod(kMethod, "The address book's save is still being written.\n");

    std::string why;
    ABAddressBook* book = path ? WorkerBook(*path, why) : nullptr;
    if (!book) {
        WJCoreLogger::logErrorInMethod(kMethod, "No address book: %s\n", why.c_str());
        if (s.searchState.load() == SearchStateCancelled) {
            WJCoreLogger::logDebugInMethod(kMethod, "Error after search is cancelled. So, ignoring it.");
            return;
        }
        s.onMain([&s] {
            const Localizer& texts = s.services.localizer();
            ContactSearchError error;
            error.domain = texts.localizedString(kLocalSearchDomain, Localizer::kMainTable);
            error.code = kSearchErrorNoAddressBook;
            error.localizedDescription = texts.localizedString("kNoAddressBookAccess", Localizer::kMainTable);
            s.searchResponseMessage = error.localizedDescription;
            s.searchState = SearchStateFailed;
            if (s.delegate)
                s.delegate->didFailWithError(s.owner, error);
        });
        return;
    }

    const std::vector<std::string> words = Shared::searchWords(text);
    LocalABSearchElementGenerator generator(words);
    const bool phone = LocalABSearchElementGenerator::hasLeadingNumberInString(RemoveCharacters::trim(text.value_or("")));
    const std::shared_ptr<ABSearchElement> element =
        phone ? generator.generateABSearchElementForPhone() : generator.generateABSearchElementForName();
    // The persons' rows are read here too; the main thread takes them into its own book without
    // a read of its own.
    std::vector<ABAddressBook::PersonRow> rows;
    if (element && s.searchState.load() != SearchStateCancelling)
        rows = book->personRows(book->uniqueIdsMatchingSearchElement(*element));

    s.onMain([&] {
        if (s.searchState.load() == SearchStateCancelling) {
            WJCoreLogger::logDebugInMethod(kMethod, "Search cancelled.\n");
            s.searchState = SearchStateCancelled;
            return;
        }
        WJCoreLogger::logDebugInMethod(kMethod, "Finish search. Search String:%s \n", s.searchText.value_or("").c_str());
        std::vector<std::shared_ptr<Contact>> contacts;
        // Rows of the store the search read: none of another book put in its place meanwhile.
        if (ABAddressBook* shared = ABAddressBook::sharedAddressBook(); shared && shared->path() == *path)
            for (const ABPersonRef& person : shared->personsFromRows(std::move(rows)))
                if (auto c = LocalContact::initWithABPerson(person, s.services))
                    contacts.push_back(c);
        s.deliver(contacts);
        s.searchResponseMessage = s.services.localizer().localizedString("kSearchSuccess", Localizer::kMainTable);
        s.searchState = SearchStateFinished;
        if (s.delegate)
            s.delegate->didFinish(s.owner);
    });
}

} // namespace Client
