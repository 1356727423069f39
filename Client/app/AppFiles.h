#pragma once
// The files the application finds or puts in place at start-up: its data folder beside the
// program, the licence texts in the application data folder, and an earlier version's copy of the
// dial helper's desktop entry, which goes.

#include <string>
#include <vector>

namespace Client {

// "<prefix>/share/orsavel" for a program at "<prefix>/bin/orsavel"; the build folder's
// "share/orsavel" for one at "<build>/Torvix/orsavel". Empty when neither holds the data.
std::string findDataDirectory(const std::string& programPath);
// The running program's path, from /proc/self/exe; empty when it cannot be read.
std::string currentProgramPath();

// $XDG_CONFIG_HOME/orsavel (or ~/.config/orsavel), made with mode 0700 when missing (unless create is
// false: nothing is made before the licence is accepted); empty on failure.
std::string applicationDataDirectory(bool create = true);

// Copies "<dataDir>/licenses/<name>" to "<appData>/<name>.txt" for each licence whose copy is
// missing; an existing copy (file or folder) is never replaced. False when one could not be copied.
bool copyLicenses(const std::string& dataDir, const std::string& appData, std::string* error = nullptr);

enum class StaleEntry { None, Removed, Failed };
// The package installs the dial helper's desktop entry for every user. A copy that an earlier
// version put into "<dataHome>/applications/" (it carries "X-Orsavel-Version") is removed when the
// program its Exec names is not there, or when one of dataDirs holds the installed entry, which it
// would hide and outlive; any other file of that name is the user's and stays. detail: the removed
// file, or why it could not be removed.
StaleEntry removeStaleDialHelperEntry(const std::string& dataHome, const std::vector<std::string>& dataDirs,
                                      std::string* detail = nullptr);
// $XDG_DATA_DIRS, or /usr/local/share and /usr/share.
std::vector<std::string> systemDataDirectories();
// The interface's language from LC_ALL, LC_MESSAGES or LANG (the first set), when the data folder
// has its texts; "en" otherwise.
std::string interfaceLanguage(const std::string& dataDir);
// $XDG_DATA_HOME, or ~/.local/share; empty when neither is known.
std::string dataHomeDirectory();

// One copy of the program per settings folder: an exclusive lock (flock) on "orsavel/orsavel.lock"
// in the data home, held while the descriptor returned stays open, until releaseSettingsLock. -1
// when it is not held; `heldElsewhere` then tells whether another process holds it (else the file
// could not be made or locked at all). A lock already there is opened without creating or changing
// it; with create false, a missing lock file (or folder) is left missing and -1 returned.
int holdSettingsLock(const std::string& dataHome, bool* heldElsewhere, bool create = true);
// Removes the lock file and lets go of the lock: a copy that opened the file meanwhile finds it
// gone once it holds the lock, and takes the new file's.
void releaseSettingsLock(const std::string& dataHome, int fd);
// The leading integer of the entry's "X-Orsavel-Version"; -1 when it has none.
long desktopEntryVersion(const std::string& text);

} // namespace Client
