#pragma once
// The files the application finds or puts in place at start-up: its data folder beside the
// program, the licence texts in the application data folder, and the dial helper's desktop entry
// in the user's applications folder.

#include <string>

namespace Client {

// "<prefix>/share/orsavel" for a program at "<prefix>/bin/orsavel"; the build folder's
// "share/orsavel" for one at "<build>/Torvix/orsavel". Empty when neither holds the data.
std::string findDataDirectory(const std::string& programPath);
// The running program's path, from /proc/self/exe; empty when it cannot be read.
std::string currentProgramPath();

// $XDG_CONFIG_HOME/orsavel (or ~/.config/orsavel), made with mode 0700 when missing; empty on failure.
std::string applicationDataDirectory();

// Copies "<dataDir>/licenses/<name>" to "<appData>/<name>.txt" for each licence whose copy is
// missing; an existing copy (file or folder) is never replaced. False when one could not be copied.
bool copyLicenses(const std::string& dataDir, const std::string& appData, std::string* error = nullptr);

enum class EntryInstall { Installed, UpToDate, Failed };
// Puts the dial helper's desktop entry into "<dataHome>/applications/" when it is missing there or
// carries a lower "X-Orsavel-Version"; its Exec names the helper beside the program when there is one.
EntryInstall installDialHelperEntry(const std::string& sourceEntry, const std::string& dataHome,
                                    const std::string& helperPath, std::string* error = nullptr);
// The interface's language from LC_ALL, LC_MESSAGES or LANG (the first set), when the data folder
// has its texts; "en" otherwise.
std::string interfaceLanguage(const std::string& dataDir);
// $XDG_DATA_HOME, or ~/.local/share; empty when neither is known.
std::string dataHomeDirectory();
// The leading integer of the entry's "X-Orsavel-Version"; -1 when it has none.
long desktopEntryVersion(const std::string& text);

} // namespace Client
