/*
 * Queues search bodies and carries their results to the delegate, with all state in a shared part
 * that the queued work keeps alive. search() counts a body in before queueing it, and the worker
 * counts it out after it has run or been skipped.
 */
#include "Client/Contacts/BaseSearchContactExecutor.h"

#include "Client/Contacts/LDAPCredentials.h"
#include "useragent/StringExtensions.h"

namespace Client {

BaseSearchContactExecutor::BaseSearchContactExecutor(std::shared_ptr<Shared> shared, Body body)
    : m_pShared(std::move(shared)), m_Body(body)
{
    m_pShared->owner = this;
}

BaseSearchContactExecutor::~BaseSearchContactExecutor()
{
    // Owner and delegate are cleared first, so that no later step can reach a destroyed executor
    // or call its delegate.
    m_pShared->owner = nullptr;
    m_pShared->delegate = nullptr;
    SearchQueue::tearDown(*m_pShared);
    // The contacts are main-thread objects: freed here, not by a worker that lets go last.
    m_pShared->searchResults.clear();
}

bool BaseSearchContactExecutor::hasPendingSearch() const
{
    // A single counted body is taken as still waiting while the state is Idle, and as started
    // otherwise. So count 1 in progress lets one more search queue behind it, while count 2
    // refuses.
    const int32_t pending = m_pShared->pendingSearchOperationsCount.load();
    return pending > 1 || (pending == 1 && m_pShared->searchState.load() == SearchStateIdle);
}

void BaseSearchContactExecutor::search()
{
    if (hasPendingSearch())
        return;
    ++m_pShared->pendingSearchOperationsCount;
    // The body holds the shared part, not the executor, which may go while it runs.
    m_pShared->searchQueue.async([shared = m_pShared, body = m_Body] {
        if (!shared->tornDown)
            body(shared);
        // Lowered even when the body was skipped, or the count would stay too high and block later
        // searches.
        --shared->pendingSearchOperationsCount;
    });
}

void BaseSearchContactExecutor::cancel() { m_pShared->searchState = SearchStateCancelling; }

bool BaseSearchContactExecutor::Shared::onMain(std::function<void()> step)
{
    return searchQueue.runOnMain(mainThread, shared_from_this(), std::move(step));
}

void BaseSearchContactExecutor::Shared::resetSearchResults()
{
    searchResults.clear();
    if (delegate)
        delegate->updateSearchStatus(owner);
}

void BaseSearchContactExecutor::Shared::deliver(const std::vector<std::shared_ptr<Contact>>& contacts)
{
    // The state is read again at each delivery, so a cancel also drops contacts found before it
    // but not yet handed over.
    if (contacts.empty() || searchState.load() == SearchStateCancelling)
        return;
    searchResults.insert(searchResults.end(), contacts.begin(), contacts.end());
    // The delegate gets only the new contacts; the full list stays in searchResults.
    if (delegate)
        delegate->foundContacts(owner, contacts);
}

std::vector<std::string> BaseSearchContactExecutor::Shared::searchWords(const std::optional<std::string>& text)
{
    std::vector<std::string> words;
    if (!text)
        return words;
    // "ann  lee" has an empty piece between its two blanks, which is dropped, leaving "ann" and
    // "lee".
    for (std::string& piece : LDAPSplit(RemoveCharacters::trim(*text), ' '))
        if (!RemoveCharacters::trim(piece).empty())
            words.push_back(std::move(piece));
    return words;
}

} // namespace Client
