#pragma once
// The favourites store "favorites.sqlite": the list in memory for every answer, and one row per
// favourite in list order (rowid) for the next start. It follows the address book: a deleted
// person leaves the list, a restore reloads it from the file. Adding and removing register their
// undo with the main window's undo manager (nothing without a main window). The rewrite after a
// move replaces all rows in one transaction, so a crash leaves the old order or the new one and
// never loses a favourite. The file is written, and read again after a restore, on the store
// worker, in the order the changes were made; the program makes it and reads it first there too
// (open()), before the window asks for the store. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Client/Contacts/ContactsInteractor.h"
#include "Client/Contacts/FavoritesGateway.h"
#include "Client/platform/ServiceLocator.h"

namespace Client {

class FavoritesSQLiteRepository final : public FavoritesGateway, public ContactsDelegate {
public:
    static constexpr const char* kFileName = "favorites.sqlite";

    // The standard path; the notification centre, texts and undo manager are the locator's.
    explicit FavoritesSQLiteRepository(ServiceFinder& services);
    // With the list that open() read, nothing here touches the disk; without it the file and its
    // table are made when missing and the list is read on the caller's thread.
    FavoritesSQLiteRepository(std::string dataBasePath, ServiceFinder& services,
                              std::optional<std::vector<Favorite>> opened = std::nullopt);
    // Makes the file and its table when missing and reads its favourites, in its order, each once;
    // on any thread.
    static std::vector<Favorite> open(const std::string& dataBasePath);
    FavoritesSQLiteRepository(const FavoritesSQLiteRepository&) = delete;
    FavoritesSQLiteRepository& operator=(const FavoritesSQLiteRepository&) = delete;

    void create(const Favorite& favorite) override;
    void remove(const Favorite& favorite) override;
    void removeFavoriteByIndex(int index);
    void moveFavoriteAtIndex(int from, int to) override;
    unsigned count() const override { return unsigned(m_FavoritesCache.size()); }
    const std::vector<Favorite>& findAllFavorites() const override { return m_FavoritesCache; }
    const Favorite* findFavoriteByIndex(int index) const override;
    bool verifyIfExists(const Favorite& favorite) const override;
    int indexOfFavorite(const Favorite& favorite) const override;

    void contactsDatabaseRestored() override;
    void contactRemoved(const std::string& uniqueId) override;

private:
    static void CreateDatabaseIfNeeded(const std::string& path);
    // The file's favourites, in its order, each once; on any thread.
    static std::vector<Favorite> Load(const std::string& path);
    void SynchronizeCacheWithDatabase();
    // One statement over the favourite's unique ID (and name), on the worker.
    void Write(const char* sql, std::string uid, std::optional<std::string> name, const char* method);
    void SynchronizeDatabaseWithCache();
    void RemoveFavorite(const Favorite& favorite, int index);
    void UndoCreateFavorite(const Favorite& favorite);
    void UndoRemoveFavorite(const Favorite& favorite, int index);
    void RegisterUndo(std::function<void(FavoritesSQLiteRepository&)> action);
    template <class N>
    void Post(const Favorite& favorite);

    ServiceFinder& m_Services;
    StoreWorker& m_Worker;
    // Counts the changes asked of the file.
    uint64_t m_nChanges = 0;
    std::vector<Favorite> m_FavoritesCache;
    std::set<std::string> m_FavoritesFastCache;
    std::string m_DbPath;
    ContactsInteractor m_ContactsInteractor;
    // Undo actions hold this, not the store: one run after the store has gone does nothing.
    std::shared_ptr<FavoritesSQLiteRepository*> m_pSelf;
};

} // namespace Client
