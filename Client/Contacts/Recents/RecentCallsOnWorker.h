#pragma once
// The recent-call register and its store as the window uses them: on the store worker. The store
// is opened there, every change and query runs there in the order asked, and a query's rows come
// back to the main thread, so a query asked after a change sees it. The register and its store
// belong to the worker's jobs: they go with the last job that holds them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/Recents/UCRecentCallRegister.h"
#include "Client/platform/StoreWorker.h"

namespace Client {

class RecentCallsOnWorker {
public:
    using Rows = std::vector<UCRecentCall>;

    // Opens (makes when missing) the store at the path on the worker; the rows of the queries come
    // back on `main`. The worker outlives this.
    RecentCallsOnWorker(std::string dataBasePath, StoreWorker& worker, IMainThread* main);

    // Main thread. The change runs on the worker after everything asked before it; its failures
    // are logged there, as the store logs them.
    void change(std::function<void(UCRecentCallRegister&)> change);
    // Main thread. The query runs on the worker after everything asked before it; `rows` gets its
    // answer on the main thread.
    void query(std::function<Rows(UCRecentCallRegister&)> query, std::function<void(Rows)> rows);

private:
    struct Store;
    std::shared_ptr<Store> m_pStore;
    StoreWorker& m_Worker;
    IMainThread* m_pMain;
};

} // namespace Client
