/*
 * Fills the locator's set-up with factories for the contact stores and the directory settings, and
 * lists this layer's migrations. The start-up step and the favourites factory share one slot:
 * openStores puts the favourites read on the worker into it, and the factory takes them out when
 * it makes the store.
 */
#include "Client/Contacts/ContactServices.h"

#include <optional>
#include <utility>

#include "Client/Contacts/FavoritesSQLiteRepository.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/Contacts/LDAPUserDefaultsMigrator.h"
#include "Client/Contacts/RecentsMigrator.h"
#include "Client/Contacts/PreferredContactNumberSQLiteRepository.h"
#include "Client/Contacts/SQLiteStoreFile.h"
#include "Client/Contacts/WJPreferredContactNumberGatwayDelegate.h"

namespace Client {

namespace {

// The store and its delegate live and go together.
struct PreferredNumbers {
    PreferredNumbers(const std::string& path, ServiceFinder& finder)
        : store(path, &finder.storeWorker()), delegate(finder.notificationCenter())
    {
        store.setDelegate(&delegate);
    }
    PreferredContactNumberSQLiteRepository store;
    WJPreferredContactNumberGatwayDelegate delegate;
};

} // namespace

// The paths are settled here, once, and copied into the functions, which run after this call has
// returned.
void ContactServices::addTo(ServiceFinder::Setup& setup, std::string favoritesPath, std::string preferredNumbersPath)
{
    if (favoritesPath.empty())
        favoritesPath = SQLiteStoreFile::standardPath(FavoritesSQLiteRepository::kFileName);
    if (preferredNumbersPath.empty())
        preferredNumbersPath = SQLiteStoreFile::standardPath(PreferredContactNumberSQLiteRepository::kFileName);
    // The favourites as the start-up read them on the worker, for the store made after it.
    auto opened = std::make_shared<std::optional<std::vector<Favorite>>>();
    // The exchange empties the slot, so the list serves one store. A store made before the slot is
    // filled, or a second one, gets nullopt instead of a list.
    setup.favoritesGateway = [favoritesPath, opened](ServiceFinder& finder) -> std::shared_ptr<FavoritesGateway> {
        return std::make_shared<FavoritesSQLiteRepository>(favoritesPath, finder, std::exchange(*opened, std::nullopt));
    };
    setup.openStores = [favoritesPath, preferredNumbersPath, opened](ServiceFinder& finder, std::function<void()> done) {
        // The first function does the file work and its result goes to the second, which fills the
        // slot before calling done; a store requested from done therefore finds the favourites.
        finder.storeWorker().run(
            [favoritesPath, preferredNumbersPath] {
                PreferredContactNumberSQLiteRepository::createFile(preferredNumbersPath);
                return FavoritesSQLiteRepository::open(favoritesPath);
            },
            [opened, done = std::move(done)](std::vector<Favorite> favorites) {
                *opened = std::move(favorites);
                // The caller may pass an empty function.
                if (done)
                    done();
            });
    };
    setup.preferredContactNumberGatway =
        [preferredNumbersPath](ServiceFinder& finder) -> std::shared_ptr<PreferredContactNumberGatway> {
        auto owned = std::make_shared<PreferredNumbers>(preferredNumbersPath, finder);
        // The returned pointer addresses the store but shares ownership of the whole pair, so the
        // delegate lives as long as anyone holds the store.
        return std::shared_ptr<PreferredContactNumberGatway>(owned, &owned->store);
    };
    setup.ldapCredentials = [](ServiceFinder& finder) -> std::shared_ptr<LDAPCredentials> {
        return std::make_shared<LDAPCredentials>(finder.userPreferences());
    };
}

// Makes new migrators on each call and passes their ownership to the caller; the finder must
// outlive their run.
std::vector<std::unique_ptr<Migrator>> ContactServices::migrators(ServiceFinder& finder)
{
    std::vector<std::unique_ptr<Migrator>> list;
    list.push_back(std::make_unique<MigratorOnWorker>(std::make_unique<RecentsMigrator>(), finder.storeWorker()));
    list.push_back(std::make_unique<LDAPUserDefaultsMigrator>(finder.userPreferences()));
    return list;
}

} // namespace Client
