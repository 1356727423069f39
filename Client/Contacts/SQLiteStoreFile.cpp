#include "Client/Contacts/SQLiteStoreFile.h"

#include <sqlite3.h>

#include <sys/stat.h>

#include "Client/AddressBook/PrivateFiles.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

std::string SQLiteStoreFile::standardPath(const char* fileName)
{
    std::string folder = PrivateFiles::applicationDataFolder();
    return folder.empty() ? std::string() : folder + "/" + fileName;
}

bool SQLiteStoreFile::needsCreating(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return true;
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

bool SQLiteStoreFile::makeFolderFor(const std::string& path, const char* method)
{
    std::string folder = PrivateFiles::folderOf(path);
    std::string why;
    if (PrivateFiles::makeFolders(folder, &why))
        return true;
    WJCoreLogger::logErrorInMethod(method, "Failed to create folder %s (%s)\n", folder.c_str(), why.c_str());
    return false;
}

SQLiteConnection SQLiteStoreFile::open(const std::string& path, const char* method, const char* openFailure)
{
    SQLiteConnection db;
    std::string why;
    if (path.empty() || PrivateFiles::createFile(path, &why) == PrivateFiles::Creation::Failed) {
        WJCoreLogger::logErrorInMethod(method, "%s: %s", openFailure, why.empty() ? "no path" : why.c_str());
        return db;
    }
    int rc = db.open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW);
    if (rc != SQLITE_OK)
        logFailure(method, openFailure, db, rc);
    // The store worker writes while the window's thread may read the same file: each waits out the
    // other's lock rather than failing, which lost a write (or the table's making) or read nothing.
    db.setBusyTimeout(kBusyTimeoutMilliseconds);
    return db;
}

void SQLiteStoreFile::logFailure(const char* method, const char* text, const SQLiteConnection& db, int code)
{
    WJCoreLogger::logErrorInMethod(method, "%s: %s (%d)", text, db.errorMessage().c_str(), code);
}

} // namespace Client

namespace Client {

bool SQLiteStoreFile::run(SQLiteConnection& db, const char* sql, const std::function<void(SQLiteStatement&)>& bind,
                          const char* method, const char* prepareFailure, const char* stepFailure)
{
    int rc = SQLITE_OK;
    SQLiteStatement s = db.prepare(sql, &rc);
    if (!s.valid()) {
        logFailure(method, prepareFailure ? prepareFailure : sql, db, rc);
        return false;
    }
    if (bind)
        bind(s);
    rc = s.step();
    if (rc != SQLITE_DONE) {
        logFailure(method, stepFailure ? stepFailure : sql, db, rc);
        return false;
    }
    return true;
}

void SQLiteStoreFile::createIfNeeded(const std::string& path, const char* createSql, const char* method,
                                     const char* prepareFailure, const char* stepFailure)
{
    if (path.empty() || !needsCreating(path))
        return;
    makeFolderFor(path, method);
    SQLiteConnection db = open(path, method);
    if (db.isOpen())
        run(db, createSql, {}, method, prepareFailure, stepFailure);
}

} // namespace Client
