#pragma once
// The application's data folder and the owner-only folders and files of its stores: a folder this
// code makes is 0700, a file 0600, whatever the process's umask.

#include <string>

namespace Client {

class PrivateFiles {
public:
    // $XDG_DATA_HOME/orsavel (a relative XDG_DATA_HOME is ignored, as the XDG rules say), else
    // ~/.local/share/orsavel; empty when neither is known.
    static std::string applicationDataFolder();
    // The folder of a file's path ("" for a bare name).
    static std::string folderOf(const std::string& path);
    // Makes the folder and any missing one above it, each new one 0700; true when it exists
    // afterwards. *why gets the system's reason on failure.
    static bool makeFolders(const std::string& folder, std::string* why = nullptr);

    enum class Creation { Created, Existed, Failed };
    // Creates an empty file 0600 when none is there (never through a symbolic link).
    static Creation createFile(const std::string& path, std::string* why = nullptr);
    static bool exists(const std::string& path);
};

} // namespace Client
