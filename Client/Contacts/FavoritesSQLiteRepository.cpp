/*
 * Answers from a list in memory and mirrors each change to an SQLite file through jobs queued on
 * the store worker. Adding and removing touch one ID, while a move rewrites the table, because row
 * order is the only record of list order. The jobs work on copies of the path and values, never on
 * members, so the list can change while they wait. A vector holds the order and a set of the same
 * IDs answers membership; the two must change together. Notifications go out last, when observers
 * already see the new list.
 */
#include "Client/Contacts/FavoritesSQLiteRepository.h"

#include <sqlite3.h>

#include "Client/AddressBook/ABAddressBook.h"
#include "Client/AddressBook/ABTextFold.h"
#include "Client/Contacts/SQLiteStoreFile.h"

namespace Client {

namespace {

constexpr const char* kCreate = "create table favorites (uniqueID VARCHAR,displayName VARCHAR);";
// The table has no position column: the implicit rowid grows with each insert, so an appended
// favourite reads back last.
constexpr const char* kLoad = "SELECT DISTINCT uniqueID FROM favorites order by rowid;";
constexpr const char* kInsert = "insert into favorites values (?,?);";
constexpr const char* kDeleteOne = "delete from favorites where uniqueID = ?;";
constexpr const char* kDeleteAll = "delete from favorites;";

// A null value binds nothing, so the arguments must match the statement's placeholders: two for
// the insert, one for the single delete, none for deleting all.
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

FavoritesSQLiteRepository::FavoritesSQLiteRepository(std::string dataBasePath, ServiceFinder& services,
                                                     std::optional<std::vector<Favorite>> opened)
    : m_Services(services), m_Worker(services.storeWorker()), m_DbPath(std::move(dataBasePath)),
      m_ContactsInteractor(services.notificationCenter()), m_pSelf(std::make_shared<FavoritesSQLiteRepository*>(this))
{
    m_FavoritesCache = opened ? std::move(*opened) : open(m_DbPath);
    for (const auto& favorite : m_FavoritesCache)
        m_FavoritesFastCache.insert(favorite.uniqueID);
    // Set only after the list is filled, so an address book change cannot reach a half-built
    // store.
    m_ContactsInteractor.setDelegate(this);
}

std::vector<Favorite> FavoritesSQLiteRepository::open(const std::string& dataBasePath)
{
    CreateDatabaseIfNeeded(dataBasePath);
    return Load(dataBasePath);
}

void FavoritesSQLiteRepository::CreateDatabaseIfNeeded(const std::string& path)
{
    SQLiteStoreFile::createIfNeeded(path, kCreate, "CreateDatabaseIfNeeded");
}

std::vector<Favorite> FavoritesSQLiteRepository::Load(const std::string& path)
{
    std::vector<Favorite> favorites;
    // Keeps the list free of repeats, on which removal by index and the set rely: rows A, B, A
    // would give A, B.
    std::set<std::string> seen;
    SQLiteConnection db = SQLiteStoreFile::open(path, "SynchronizeCacheWithDatabase");
    if (!db.isOpen())
        return favorites;
    int rc = SQLITE_OK;
    SQLiteStatement s = db.prepare(kLoad, &rc);
    if (!s.valid()) {
        SQLiteStoreFile::logFailure("SynchronizeCacheWithDatabase", kLoad, db, rc);
        return favorites;
    }
    while ((rc = s.step()) == SQLITE_ROW) {
        auto uid = s.text(0);
        if (!uid || !seen.insert(*uid).second)
            continue;
        favorites.emplace_back(*uid);
    }
    // An error midway is logged, and the rows read before it are still returned.
    if (rc != SQLITE_DONE)
        SQLiteStoreFile::logFailure("SynchronizeCacheWithDatabase", kLoad, db, rc);
    return favorites;
}

void FavoritesSQLiteRepository::SynchronizeCacheWithDatabase()
{
    // Read on the worker after every write asked before; a change of the list made meanwhile asks
    // for the file again, so that the reload never takes back a change the file is yet to get.
    const uint64_t changes = m_nChanges;
    // The store may be destroyed while the job waits; the weak pointer then fails to lock and the
    // result is dropped.
    std::weak_ptr<FavoritesSQLiteRepository*> self = m_pSelf;
    m_Worker.run([path = m_DbPath] { return Load(path); },
                 [self, changes](std::vector<Favorite> loaded) {
                     auto store = self.lock();
                     if (!store)
                         return;
                     FavoritesSQLiteRepository& me = **store;
                     // If the reload was asked at count 4 and a favourite is added meanwhile, the
                     // count is 5: the loaded list lacks that favourite, so it is discarded and a
                     // new read is queued behind the write.
                     if (changes != me.m_nChanges) {
                         me.SynchronizeCacheWithDatabase();
                         return;
                     }
                     me.m_FavoritesCache = std::move(loaded);
                     me.m_FavoritesFastCache.clear();
                     for (const auto& favorite : me.m_FavoritesCache)
                         me.m_FavoritesFastCache.insert(favorite.uniqueID);
                 });
}

void FavoritesSQLiteRepository::SynchronizeDatabaseWithCache()
{
    // The names are read here, where the address book lives; the file is written on the worker.
    std::vector<std::pair<std::string, std::string>> rows;
    const Localizer& texts = m_Services.localizer();
    for (const auto& favorite : m_FavoritesCache)
        rows.emplace_back(favorite.uniqueID, favorite.fullName(texts));
    // Raised for each queued write, so that a reload already under way sees that its result is out
    // of date.
    ++m_nChanges;
    m_Worker.run([path = m_DbPath, rows = std::move(rows)] {
        SQLiteConnection db = SQLiteStoreFile::open(path, "SynchronizeDatabaseWithCache");
        if (!db.isOpen())
            return;
        // Deleting and inserting as one change: a crash in between keeps every favourite.
        SQLiteTransaction txn(db);
        if (txn.began() != SQLITE_OK) {
            SQLiteStoreFile::logFailure("SynchronizeDatabaseWithCache", "begin", db, txn.began());
            return;
        }
        // Returning here or in the loop below skips the commit, so a partly written list is not
        // made permanent.
        if (!Run(db, kDeleteAll, nullptr, nullptr, "SynchronizeDatabaseWithCache"))
            return;
        // Inserting in list order gives rising rowids, which is how the new order is stored.
        for (const auto& [uid, name] : rows)
            if (!Run(db, kInsert, &uid, &name, "SynchronizeDatabaseWithCache"))
                return;
        if (int rc = txn.commit(); rc != SQLITE_OK)
            SQLiteStoreFile::logFailure("SynchronizeDatabaseWithCache", "commit", db, rc);
    });
}

// The job runs after the caller has returned. It owns the ID and the name, but keeps sql and
// method as bare pointers, so both must point to static text, as the constants above and __func__
// do.
void FavoritesSQLiteRepository::Write(const char* sql, std::string uid, std::optional<std::string> name,
                                      const char* method)
{
    ++m_nChanges;
    m_Worker.run([path = m_DbPath, sql, uid = std::move(uid), name = std::move(name), method] {
        SQLiteConnection db = SQLiteStoreFile::open(path, method);
        if (db.isOpen())
            Run(db, sql, &uid, name ? &*name : nullptr, method);
    });
}

// N is one of the favourite notifications. The payload's object stays at its default when the
// person is no longer in the address book.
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
    // A favourite already listed causes no write, no undo entry and no notification.
    if (verifyIfExists(favorite))
        return;
    // The display name is written with the row, but loading reads only the ID; fullName() asks the
    // address book again.
    Write(kInsert, favorite.uniqueID, favorite.fullName(m_Services.localizer()), __func__);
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

// The favourite must be a copy, not a reference into the list, because it is used after the erase.
// Removing index 1 of A, B, C moves C into that slot, so a reference to B would then take C out of
// the set and announce the wrong person. The index must be valid.
void FavoritesSQLiteRepository::RemoveFavorite(const Favorite& favorite, int index)
{
    Write(kDeleteOne, favorite.uniqueID, std::nullopt, __func__);
    m_FavoritesCache.erase(m_FavoritesCache.begin() + index);
    m_FavoritesFastCache.erase(favorite.uniqueID);
    RegisterUndo([favorite, index](FavoritesSQLiteRepository& store) { store.UndoRemoveFavorite(favorite, index); });
    Post<Note::FavoriteRemoved>(favorite);
}

// The target counts after the removal: moving 0 to 2 in A, B, C, D gives B, C, D and then B, C, A,
// D. The last valid target, n - 1, is the end of the shortened list. An index out of range changes
// nothing, and a move registers no undo.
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

// The pointer goes into the live list and holds only until the list next changes.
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

// Scans the whole list, since the set compares exactly and cannot answer regardless of case.
int FavoritesSQLiteRepository::indexOfFavorite(const Favorite& favorite) const
{
    for (size_t i = 0; i < m_FavoritesCache.size(); ++i)
        if (SameIgnoringCase(m_FavoritesCache[i].uniqueID, favorite.uniqueID))
            return int(i);
    return -1;
}

void FavoritesSQLiteRepository::contactsDatabaseRestored() { SynchronizeCacheWithDatabase(); }

// This takes the normal removal path and so registers an undo too; UndoRemoveFavorite does nothing
// while the person is missing.
void FavoritesSQLiteRepository::contactRemoved(const std::string& uniqueId) { remove(Favorite(uniqueId)); }

// Goes through remove(), which registers the opposite undo in its turn and posts the removal.
void FavoritesSQLiteRepository::UndoCreateFavorite(const Favorite& favorite)
{
    if (favorite.person())
        remove(favorite);
}

void FavoritesSQLiteRepository::UndoRemoveFavorite(const Favorite& favorite, int index)
{
    if (!favorite.person())
        return;
    // Adding appends, so the favourite is then moved from the end to its old place: with B removed
    // from index 1 of A, B, C, the list goes A, C, B and then A, B, C. If the list has since
    // become too short for the old index, the move is refused and the favourite stays last.
    create(favorite);
    moveFavoriteAtIndex(int(m_FavoritesCache.size()) - 1, index);
}

} // namespace Client
