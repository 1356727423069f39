#pragma once
// Several searches driven as one: each operation goes to every executor in order, and each of them
// reports to the delegate itself, so a delegate hears one end per executor and asks
// isSearchInProgress whether the whole search is over. Main thread only.

#include <memory>
#include <vector>

#include "Client/Contacts/SearchContactExecutor.h"

namespace Client {

class SearchContactExecutorComposite final : public SearchContactExecutor {
public:
    void search() override;
    void cancel() override;
    void updateSearchText(const std::optional<std::string>& text) override;
    void setDelegate(SearchContactExecutorDelegate* delegate) override;
    bool isSearchInProgress() override;
    void enumerateSearchResultsUsingBlock(const ResultsBlock& block) override;
    uint32_t searchResultsCount() override;

    // At the position, or at the end when the position lies beyond it.
    void addSearchContactExecutor(std::unique_ptr<SearchContactExecutor> executor, size_t index);
    const std::vector<std::unique_ptr<SearchContactExecutor>>& searchExecutors() const { return m_SearchExecutors; }

private:
    std::vector<std::unique_ptr<SearchContactExecutor>> m_SearchExecutors;
};

} // namespace Client
