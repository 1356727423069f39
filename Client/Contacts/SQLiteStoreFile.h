#pragma once
// What the three stores of favourites, recent calls and preferred numbers share about their
// files: the standard place ($XDG_DATA_HOME/orsavel/), a folder made 0700 and a file made 0600
// when missing, a connection per operation, and failures logged with SQLite's code and message.

#include <functional>
#include <string>

#include "Client/AddressBook/SQLiteConnection.h"

namespace Client {

class SQLiteStoreFile {
public:
    // The standard path of a store's file; empty when no data folder is known.
    static std::string standardPath(const char* fileName);
    // True when the store's table is still to be made: no file, or an empty one, which is what a
    // start cut off between making the file and making its table leaves.
    static bool needsCreating(const std::string& path);
    // Makes the file's folder when missing; logs "Failed to create folder ..." and answers false
    // when it cannot.
    static bool makeFolderFor(const std::string& path, const char* method);
    // How long a connection waits for another's lock on the file.
    static constexpr int kBusyTimeoutMilliseconds = 2000;
    // A connection to the file, which is made empty (0600) when missing; a closed connection,
    // with `openFailure` logged, when that fails.
    static SQLiteConnection open(const std::string& path, const char* method,
                                 const char* openFailure = "Unable to open or create database");
    // One error line: the text, then SQLite's message and result code.
    static void logFailure(const char* method, const char* text, const SQLiteConnection& db, int code);
    // Prepares a statement that returns no rows, lets `bind` bind it and steps it once; a failure is
    // logged with the given text (the statement itself when none) and answers false.
    static bool run(SQLiteConnection& db, const char* sql, const std::function<void(SQLiteStatement&)>& bind,
                    const char* method, const char* prepareFailure = nullptr, const char* stepFailure = nullptr);
    // Makes the folder, the file and its table by `createSql` while the store still needs them.
    static void createIfNeeded(const std::string& path, const char* createSql, const char* method,
                               const char* prepareFailure = nullptr, const char* stepFailure = nullptr);
};

} // namespace Client
