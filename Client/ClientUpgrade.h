#pragma once
// The data migrations an installation of an older version may need, run at every start before and
// after the user agent has started: each migrator decides from the data whether it has work, so a
// migration that has run is not repeated. Main thread only.

#include <memory>
#include <vector>

#include "Client/platform/StoreWorker.h"
#include "useragent/SIPServerConfiguration.h"

class UserAgent;

namespace Client {

class Migrator {
public:
    virtual ~Migrator() = default;
    virtual bool needsMigration() = 0;
    virtual void migrate() = 0;
};

// A migration of files, checked and run on the store worker in its order among the stores' jobs (so
// before the stores it feeds, which open there after it), never on the window's thread. Asked again
// (the next upgrade), it is queued again, and its own check then finds nothing left to do.
class MigratorOnWorker final : public Migrator {
public:
    MigratorOnWorker(std::unique_ptr<Migrator> migrator, StoreWorker& worker)
        : m_pMigrator(std::move(migrator)), m_Worker(worker)
    {
    }
    // Whether the migration has work is found out on the worker.
    bool needsMigration() override { return !m_bQueued; }
    void migrate() override;
    const Migrator& migrator() const { return *m_pMigrator; }

private:
    std::shared_ptr<Migrator> m_pMigrator;
    StoreWorker& m_Worker;
    bool m_bQueued = false;
};

// Older installations kept the chosen server as the first SIP controller; the first controller
// becomes the user-preferred server, the list is reset to it and the configuration cache is cleared.
class SIPControllerMigrator final : public Migrator {
public:
    // Without an interactor, the configuration's (WJSIPServerConfigurationInteractor).
    explicit SIPControllerMigrator(UserAgent* userAgent,
                                   std::unique_ptr<SIPServerConfigurationInteractor> interactor = nullptr);
    bool needsMigration() override;
    void migrate() override;

private:
    UserAgent* m_pUserAgent;
    std::unique_ptr<SIPServerConfigurationInteractor> m_pSipConfigurationInteractor;
};

class ClientUpgrade {
public:
    // The migrators that exist, in their order: those of the layers above this one, which the
    // program hands in in their order (the recent calls' first), then the SIP controller's.
    explicit ClientUpgrade(UserAgent* userAgent, std::vector<std::unique_ptr<Migrator>> upperMigrators = {});
    explicit ClientUpgrade(std::vector<std::unique_ptr<Migrator>> migrators) : m_Migrators(std::move(migrators)) {}

    bool needsUpgrade();
    // Runs each migrator that needs it at that moment, in order.
    void upgrade();
    const std::vector<std::unique_ptr<Migrator>>& migrators() const { return m_Migrators; }

private:
    std::vector<std::unique_ptr<Migrator>> m_Migrators;
};

} // namespace Client
