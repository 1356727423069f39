#include "Client/Contacts/SearchContactExecutorComposite.h"

namespace Client {

void SearchContactExecutorComposite::search()
{
    for (auto& e : m_SearchExecutors)
        e->search();
}

void SearchContactExecutorComposite::cancel()
{
    for (auto& e : m_SearchExecutors)
        e->cancel();
}

void SearchContactExecutorComposite::updateSearchText(const std::optional<std::string>& text)
{
    for (auto& e : m_SearchExecutors)
        e->updateSearchText(text);
}

void SearchContactExecutorComposite::setDelegate(SearchContactExecutorDelegate* delegate)
{
    for (auto& e : m_SearchExecutors)
        e->setDelegate(delegate);
}

bool SearchContactExecutorComposite::isSearchInProgress()
{
    for (auto& e : m_SearchExecutors)
        if (e->isSearchInProgress())
            return true;
    return false;
}

void SearchContactExecutorComposite::enumerateSearchResultsUsingBlock(const ResultsBlock& block)
{
    for (auto& e : m_SearchExecutors)
        e->enumerateSearchResultsUsingBlock(block);
}

uint32_t SearchContactExecutorComposite::searchResultsCount()
{
    uint32_t sum = 0;
    for (auto& e : m_SearchExecutors)
        sum += e->searchResultsCount();
    return sum;
}

void SearchContactExecutorComposite::addSearchContactExecutor(std::unique_ptr<SearchContactExecutor> executor,
                                                              size_t index)
{
    if (!executor)
        return;
    if (index > m_SearchExecutors.size())
        index = m_SearchExecutors.size();
    m_SearchExecutors.insert(m_SearchExecutors.begin() + static_cast<std::ptrdiff_t>(index), std::move(executor));
}

} // namespace Client
