#include "Client/Contacts/FavoritesSQLiteRepository.h"

#include <sqlite3.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/SQLiteStoreFile.h"

namespace Client {

namespace {

constexpr const char* kCreate = "create table favorites (uniqueID VARCHAR,displayName VARCHAR);";
constexpr const char* kLoad = "SELECT DISTINCT uniqueID FROM favorites order by rowid;";
constexpr const char* kInsert = "insert into favorites values (?,?);";
constexpr const char* kDeleteOne = "delete from favorites where uniqueID = ?;";
constexpr const char* kDeleteAll = "delete from favorites;";

bool Run(SQLiteConnection& db, const char* sql, const std::string* first, const std::string* second, const char* method)
{
    return SQLiteStoreFile::run(
        db, sql,
        [&](SQLiteStatement& s) {
            if (first != nullptr)
                s.bindText(1, *first);
            if (second != nullptr)
                s.bindText(2, *second);
        },
        method);
}

// Unique IDs compared regardless of case, as the list finds a favourite.
bool SameIgnoringCase(const std::string& a, const std::string& b) { return ABTextFold::fold(a) == ABTextFold::fold(b); }

} // namespace

FavoritesSQLiteRepository::FavoritesSQLiteRepository(ServiceFinder& services)
    : FavoritesSQLiteRepository(SQLiteStoreFile::standardPath(kFileName), services)
{
}

FavoritesSQLiteRepository::FavoritesSQLiteRepository(std::string dataBasePath, ServiceFinder& services)
    : m_Services(services), m_DbPath(std::move(dataBasePath)), m_ContactsInteractor(services.notificationCenter()),
      m_pSelf(std::make_shared<FavoritesSQLiteRepository*>(this))
{
    CreateDatabaseIfNeeded();
    SynchronizeCacheWithDatabase();
    m_ContactsInteractor.setDelegate(this);
}

void FavoritesSQLiteRepository::CreateDatabaseIfNeeded() { SQLiteStoreFile::createIfNeeded(m_DbPath, kCreate, __func__); }

void FavoritesSQLiteRepository::SynchronizeCacheWithDatabase()
{
    m_FavoritesCache.clear();
    m_FavoritesFastCache.clear();
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (!db.isOpen())
        return;
    int rc = SQLITE_OK;
    SQLiteStatement s = db.prepare(kLoad, &rc);
    if (!s.valid()) {
        SQLiteStoreFile::logFailure(__func__, kLoad, db, rc);
        return;
    }
    while ((rc = s.step()) == SQLITE_ROW) {
        auto uid = s.text(0);
        if (!uid || !m_FavoritesFastCache.insert(*uid).second)
            continue;
        m_FavoritesCache.emplace_back(*uid);
    }
    if (rc != SQLITE_DONE)
        SQLiteStoreFile::logFailure(__func__, kLoad, db, rc);
}

void FavoritesSQLiteRepository::SynchronizeDatabaseWithCache()
{
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (!db.isOpen())
        return;
    // Deleting and inserting as one change: a crash in between keeps every favourite.
    SQLiteTransaction txn(db);
    if (txn.began() != SQLITE_OK) {
        SQLiteStoreFile::logFailure(__func__, "begin", db, txn.began());
        return;
    }
    if (!Run(db, kDeleteAll, nullptr, nullptr, __func__))
        return;
    const Localizer& texts = m_Services.localizer();
    for (const auto& favorite : m_FavoritesCache) {
        std::string name = favorite.fullName(texts);
        if (!Run(db, kInsert, &favorite.uniqueID, &name, __func__))
            return;
    }
    if (int rc = txn.commit(); rc != SQLITE_OK)
        SQLiteStoreFile::logFailure(__func__, "commit", db, rc);
}

template <class N>
void FavoritesSQLiteRepository::Post(const Favorite& favorite)
{
    typename N::Payload payload;
    if (ABPersonRef person = favorite.person())
        payload.object = std::move(person);
    N::post(m_Services.notificationCenter(), payload);
}

void FavoritesSQLiteRepository::RegisterUndo(std::function<void(FavoritesSQLiteRepository&)> action)
{
    UndoManager* undo = m_Services.mainWindowUndoManager();
    if (undo == nullptr)
        return;
    std::weak_ptr<FavoritesSQLiteRepository*> self = m_pSelf;
    undo->registerUndo([self, action = std::move(action)] {
        if (auto store = self.lock())
            action(**store);
    });
}

void FavoritesSQLiteRepository::create(const Favorite& favorite)
{
    if (verifyIfExists(favorite))
        return;
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (db.isOpen()) {
        std::string name = favorite.fullName(m_Services.localizer());
        Run(db, kInsert, &favorite.uniqueID, &name, __func__);
    }
    m_FavoritesCache.push_back(favorite);
    m_FavoritesFastCache.insert(favorite.uniqueID);
    RegisterUndo([favorite](FavoritesSQLiteRepository& store) { store.UndoCreateFavorite(favorite); });
    Post<Note::FavoritesAdded>(favorite);
}

void FavoritesSQLiteRepository::remove(const Favorite& favorite)
{
    // The listed favourite goes, spelt as listed: the given ID may differ from it in case.
    int index = indexOfFavorite(favorite);
    if (index >= 0) {
        Favorite listed = m_FavoritesCache[size_t(index)];
        RemoveFavorite(listed, index);
    }
}

void FavoritesSQLiteRepository::removeFavoriteByIndex(int index)
{
    if (const Favorite* favorite = findFavoriteByIndex(index)) {
        Favorite copy = *favorite;
        RemoveFavorite(copy, index);
    }
}

void FavoritesSQLiteRepository::RemoveFavorite(const Favorite& favorite, int index)
{
    SQLiteConnection db = SQLiteStoreFile::open(m_DbPath, __func__);
    if (db.isOpen())
        Run(db, kDeleteOne, &favorite.uniqueID, nullptr, __func__);
    m_FavoritesCache.erase(m_FavoritesCache.begin() + index);
    m_FavoritesFastCache.erase(favorite.uniqueID);
    RegisterUndo([favorite, index](FavoritesSQLiteRepository& store) { store.UndoRemoveFavorite(favorite, index); });
    Post<Note::FavoriteRemoved>(favorite);
}

void FavoritesSQLiteRepository::moveFavoriteAtIndex(int from, int to)
{
    int n = int(m_FavoritesCache.size());
    if (from < 0 || from >= n || to < 0 || to >= n)
        return;
    Favorite moved = m_FavoritesCache[size_t(from)];
    m_FavoritesCache.erase(m_FavoritesCache.begin() + from);
    m_FavoritesCache.insert(m_FavoritesCache.begin() + to, moved);
    SynchronizeDatabaseWithCache();
    Post<Note::FavoriteMoved>(moved);
}

const Favorite* FavoritesSQLiteRepository::findFavoriteByIndex(int index) const
{
    if (index < 0 || index >= int(m_FavoritesCache.size()))
        return nullptr;
    return &m_FavoritesCache[size_t(index)];
}

bool FavoritesSQLiteRepository::verifyIfExists(const Favorite& favorite) const
{
    return m_FavoritesFastCache.count(favorite.uniqueID) != 0;
}

int FavoritesSQLiteRepository::indexOfFavorite(const Favorite& favorite) const
{
    for (size_t i = 0; i < m_FavoritesCache.size(); ++i)
        if (SameIgnoringCase(m_FavoritesCache[i].uniqueID, favorite.uniqueID))
            return int(i);
    return -1;
}

void FavoritesSQLiteRepository::contactsDatabaseRestored() { SynchronizeCacheWithDatabase(); }

void FavoritesSQLiteRepository::contactRemoved(const std::string& uniqueId) { remove(Favorite(uniqueId)); }

void FavoritesSQLiteRepository::UndoCreateFavorite(const Favorite& favorite)
{
    if (favorite.person())
        remove(favorite);
}

void FavoritesSQLiteRepository::UndoRemoveFavorite(const Favorite& favorite, int index)
{
    if (!favorite.person())
        return;
    create(favorite);
    moveFavoriteAtIndex(int(m_FavoritesCache.size()) - 1, index);
}

} // namespace Client
