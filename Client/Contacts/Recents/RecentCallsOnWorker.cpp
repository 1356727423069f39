#include "Client/Contacts/Recents/RecentCallsOnWorker.h"

#include <optional>

#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"

namespace Client {

// Touched on the worker only, once the main thread has queued its first job.
struct RecentCallsOnWorker::Store {
    std::optional<UCSQLLiteRecentsRepository> repository;
    std::optional<UCRecentCallRegister> recents;
};

RecentCallsOnWorker::RecentCallsOnWorker(std::string dataBasePath, StoreWorker& worker, IMainThread* main)
    : m_pStore(std::make_shared<Store>()), m_Worker(worker), m_pMain(main)
{
    m_Worker.run([store = m_pStore, path = std::move(dataBasePath)] {
        store->repository.emplace(path);
        store->recents.emplace(*store->repository);
    });
}

void RecentCallsOnWorker::change(std::function<void(UCRecentCallRegister&)> change)
{
    m_Worker.run([store = m_pStore, change = std::move(change)] { change(*store->recents); });
}

void RecentCallsOnWorker::query(std::function<Rows(UCRecentCallRegister&)> query, std::function<void(Rows)> rows)
{
    m_Worker.run(
        m_pMain, [store = m_pStore, query = std::move(query)] { return query(*store->recents); }, std::move(rows));
}

} // namespace Client
