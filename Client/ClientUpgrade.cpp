/*
 * Runs a list of data migrations in order, asking each one right before its turn whether it has
 * work. The SIP controller migration is appended after those handed in, so it comes last. A
 * migration meant for the store worker is merely queued here: its real check and its work happen
 * later, inside the worker's job.
 */
#include "Client/ClientUpgrade.h"

#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"
#include "useragent/WJSIPServerConfigurationInteractor.h"

namespace Client {

void MigratorOnWorker::migrate()
{
    // From here on needsMigration() answers no. The flag tells that the work was handed over, not
    // that it is finished.
    m_bQueued = true;
    // The job holds its own share of the migrator, so the migrator stays alive even if this object
    // is gone when the job runs.
    m_Worker.run([migrator = m_pMigrator] {
        if (migrator->needsMigration())
            migrator->migrate();
    });
}

SIPControllerMigrator::SIPControllerMigrator(UserAgent* userAgent,
                                             std::unique_ptr<SIPServerConfigurationInteractor> interactor)
    : m_pUserAgent(userAgent),
      m_pSipConfigurationInteractor(interactor ? std::move(interactor)
                                               : std::make_unique<WJSIPServerConfigurationInteractor>())
{
}

bool SIPControllerMigrator::needsMigration()
{
    return !m_pSipConfigurationInteractor->userPreferredSIPServer() &&
           m_pSipConfigurationInteractor->firstSIPController() != nullptr;
}

void SIPControllerMigrator::migrate()
{
    const WJSIPProxyServerRef first = m_pSipConfigurationInteractor->firstSIPController();
    if (!first)
        return;
    m_pSipConfigurationInteractor->setUserPrefferedSIPServer(first);
    m_pSipConfigurationInteractor->resetSIPControllerListToServer(first);
    if (m_pUserAgent)
        m_pUserAgent->clearConfigCache();
    WJCoreLogger::logTraceInMethod("SIPControllerMigrator::migrate",
                                   "Default SIPController [%s] is migrated to User preferred SIP Controller",
                                   first->sipProxyServerConfig().c_str());
}

ClientUpgrade::ClientUpgrade(UserAgent* userAgent, std::vector<std::unique_ptr<Migrator>> upperMigrators)
    : m_Migrators(std::move(upperMigrators))
{
    m_Migrators.push_back(std::make_unique<SIPControllerMigrator>(userAgent));
}

bool ClientUpgrade::needsUpgrade()
{
    for (auto& m : m_Migrators)
        if (m->needsMigration())
            return true;
    return false;
}

void ClientUpgrade::upgrade()
{
    // Asked again at its turn rather than taken from needsUpgrade(), because an earlier migration
    // may have changed the data.
    for (auto& m : m_Migrators)
        if (m->needsMigration())
            m->migrate();
}

} // namespace Client
