#pragma once
// What both kinds of contact search share: the text, the results, the state, how the last search
// ended and the count of queued bodies, and the cycle a body follows: reset the results on the main
// thread, do its work, hand contacts over as they come, end or fail there. The body reaches the
// executor's state only through the shared part, which outlives the executor while a body holds
// it; a body whose executor is gone does nothing more on the main thread.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/Contacts/SearchContactExecutor.h"
#include "Client/Contacts/SearchQueue.h"

namespace Client {

class BaseSearchContactExecutor : public SearchContactExecutor {
public:
    // The part a body shares. The fields without atomics are the main thread's.
    class Shared : public SearchShared {
    public:
        Shared(IMainThread& main, SearchQueue& queue) : mainThread(main), searchQueue(queue) {}

        // The cycle's steps, called by the kind's body on the worker.
        bool onMain(std::function<void()> step);
        // Main thread: results emptied, the delegate told.
        void resetSearchResults();
        // Main thread: appended and announced unless the search is being cancelled.
        void deliver(const std::vector<std::shared_ptr<Contact>>& contacts);
        // The words of a text: split at single blanks, blank pieces left out.
        static std::vector<std::string> searchWords(const std::optional<std::string>& text);

        IMainThread& mainThread;
        SearchQueue& searchQueue;
        std::atomic<int32_t> searchState{SearchStateIdle};
        std::atomic<int32_t> pendingSearchOperationsCount{0};
        // Main thread only.
        SearchContactExecutor* owner = nullptr;
        SearchContactExecutorDelegate* delegate = nullptr;
        std::optional<std::string> searchText;
        std::vector<std::shared_ptr<Contact>> searchResults;
        std::optional<std::string> searchResponseMessage;
    };

    ~BaseSearchContactExecutor() override;

    // Queues a body unless one waits already.
    void search() override;
    // Sets the state to 2; the kinds call it from their own cancel.
    void cancel() override;
    void updateSearchText(const std::optional<std::string>& text) override { m_pShared->searchText = text; }
    void setDelegate(SearchContactExecutorDelegate* delegate) override { m_pShared->delegate = delegate; }
    bool isSearchInProgress() override { return searchState() == SearchStateInProgress; }
    void enumerateSearchResultsUsingBlock(const ResultsBlock&) override {}
    uint32_t searchResultsCount() override { return static_cast<uint32_t>(m_pShared->searchResults.size()); }

    bool hasPendingSearch() const;
    std::vector<std::string> searchWords() const { return Shared::searchWords(m_pShared->searchText); }
    int32_t searchState() const { return m_pShared->searchState.load(); }
    void setSearchState(int32_t state) { m_pShared->searchState = state; }
    const std::optional<std::string>& searchText() const { return m_pShared->searchText; }
    const std::optional<std::string>& searchResponseMessage() const { return m_pShared->searchResponseMessage; }
    SearchContactExecutorDelegate* delegate() const { return m_pShared->delegate; }
    int32_t pendingSearchOperationsCount() const { return m_pShared->pendingSearchOperationsCount.load(); }

protected:
    // The kind's body, run on the worker with the shared part it was queued with.
    using Body = void (*)(const std::shared_ptr<Shared>& shared);
    BaseSearchContactExecutor(std::shared_ptr<Shared> shared, Body body);

    std::shared_ptr<Shared> m_pShared;

private:
    Body m_Body;
};

} // namespace Client
