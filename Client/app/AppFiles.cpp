/*
 * Finds the per-user and system folders from the environment, reads and writes small files in
 * them, and keeps a second copy of the program off the same settings by a lock file. Folder
 * lookups give an empty string when nothing usable is found, and the lock, licence and desktop
 * entry code builds its paths on folders the caller passes in. The lock is the descriptor returned
 * by holdSettingsLock: it lasts while that stays open and goes back through releaseSettingsLock
 * with the same data folder. Nothing is cached between calls, so a changed environment shows in
 * the next one.
 */
#include "Client/app/AppFiles.h"

#include <sys/file.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Client {

namespace {

constexpr size_t kMaxEntryBytes = 64 * 1024;

// False for a file that can't be opened or is larger than the limit; out is then left as it was.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // One byte more than the limit is asked for, so a file that just fits can be told from a
    // longer one: with 65536, a count of 65537 means too large.
    std::string text(limit + 1, '\0');
    in.read(text.data(), std::streamsize(limit + 1));
    const auto n = size_t(in.gcount());
    if (n > limit)
        return false;
    text.resize(n);
    out = std::move(text);
    return true;
}

// Written beside the target and renamed over it, so a reader sees the old file or the new one.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, std::string* error)
{
    // The temporary file must be in the target's own folder, since rename can't cross file
    // systems; the process id keeps two running copies from writing into the same one.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        if (error)
            *error = tmp + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    // A write may take only part of the text, so the loop goes on from what is done. An
    // interrupted call is repeated; a zero count ends in failure, or the loop could spin for good.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (error)
                *error = tmp + ": " + std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        done += size_t(n);
    }
    // Close is checked too, as some file systems report a failed write only there; the target is
    // replaced only after it succeeds.
    if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The variable's value is used as it stands, and the second argument is added only to HOME.
// Relative values are passed over, so the result is an absolute path or empty.
std::string HomeBased(const char* variable, const char* below)
{
    if (const char* v = std::getenv(variable); v && *v == '/')
        return v;
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + below;
    return {};
}

} // namespace

std::string currentProgramPath()
{
    std::error_code ec;
    const fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string findDataDirectory(const std::string& programPath)
{
    if (programPath.empty())
        return {};
    const fs::path program(programPath);
    std::error_code ec;
    // Two levels up from the program: /opt/x/bin/app gives /opt/x, and the folder looked for is
    // /opt/x/share/orsavel.
    const fs::path above = program.parent_path().parent_path();
    for (const fs::path& candidate : {above / "share" / "orsavel"}) {
        if (fs::is_directory(candidate, ec))
            return candidate.string();
    }
    return {};
}

std::string applicationDataDirectory(bool create)
{
    const std::string config = HomeBased("XDG_CONFIG_HOME", "/.config");
    if (config.empty())
        return {};
    const std::string dir = config + "/orsavel";
    std::error_code ec;
    // Without create the path is returned unchecked, so the folder may not exist.
    if (!create)
        return dir;
    fs::create_directories(config, ec);
    // Only the last folder is made private to the user. One that exists keeps its mode, and a
    // plain file of that name also gives EEXIST, which the directory test below turns into an
    // empty result.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    return fs::is_directory(dir, ec) ? dir : std::string();
}

std::string interfaceLanguage(const std::string& dataDir)
{
    // The first variable that is set and not empty decides alone: LC_ALL=C gives "en" even when
    // LANG is de_DE.UTF-8.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        std::string language;
        // Stops at the first character that isn't a small letter, so de_DE.UTF-8 becomes "de";
        // this also keeps slashes and dots out of the path built below.
        for (const char* c = value; *c >= 'a' && *c <= 'z' && language.size() < 8; ++c)
            language += *c;
        std::error_code ec;
        if (language.size() >= 2 && fs::is_regular_file(dataDir + "/" + language + "/Localizable.strings", ec))
            return language;
        return "en";
    }
    return "en";
}

std::string dataHomeDirectory() { return HomeBased("XDG_DATA_HOME", "/.local/share"); }

namespace {

std::string SettingsLockPath(const std::string& dataHome) { return dataHome + "/orsavel/orsavel.lock"; }

} // namespace

// Returns the open descriptor that carries the lock, or -1. heldElsewhere becomes true only when
// another holder has the lock, which lets the caller tell that from a folder or file that can't be
// used.
int holdSettingsLock(const std::string& dataHome, bool* heldElsewhere, bool create)
{
    if (heldElsewhere)
        *heldElsewhere = false;
    if (dataHome.empty())
        return -1;
    const std::string folder = dataHome + "/orsavel", path = SettingsLockPath(dataHome);
    // A copy ending removes the file while it holds the lock: a lock taken on a file that is no
    // longer the one at the path is let go, and the path's file tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // A symbolic link at the path is refused. Creation is tried only when the file is missing
        // and create is set, so a mere probe leaves nothing behind.
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT && create) {
            std::error_code ec;
            fs::create_directories(dataHome, ec);
            ::mkdir(folder.c_str(), 0700);
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        }
        if (fd < 0)
            return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (heldElsewhere)
                *heldElsewhere = errno == EWOULDBLOCK;
            ::close(fd);
            return -1;
        }
        struct stat held {}, named {};
        // Device and inode show whether the locked file is still the one at the path. Without
        // this, one copy could hold a removed file while another locks its new replacement, and
        // both would go on.
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

void releaseSettingsLock(const std::string& dataHome, int fd)
{
    if (fd < 0)
        return;
    // The name is removed before the close, while the lock is still held. The other way round, a
    // copy starting in between could lock the file and then lose it from the path.
    if (!dataHome.empty())
        ::unlink(SettingsLockPath(dataHome).c_str());
    ::close(fd);
}

bool copyLicenses(const std::string& dataDir, const std::string& appData, std::string* error)
{
    bool ok = true;
    for (const char* name : {"MIT-LICENSE", "MLPL"}) {
        const std::string target = appData + "/" + name + ".txt";
        std::error_code ec;
        // Anything already at the target is kept, even a dangling link, because the link itself is
        // looked at and not what it points to.
        if (fs::symlink_status(target, ec).type() != fs::file_type::not_found)
            continue;
        std::string text;
        if (!ReadSmallFile(dataDir + "/licenses/" + name, text, 1024 * 1024) ||
            !WriteFileAtomically(target, text, 0644, nullptr)) {
            // Only the first name that fails is reported.
            if (error && ok)
                *error = name;
            ok = false; // the next one is still tried
        }
    }
    return ok;
}

// The number on the first line with the key, or -1 when there is none, it doesn't start with a
// digit or it overflows. Text after the digits is ignored: "12b" gives 12.
long desktopEntryVersion(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        static const std::string key = "X-Orsavel-Version=";
        if (line.rfind(key, 0) != 0)
            continue;
        const char* digits = line.c_str() + key.size();
        if (*digits < '0' || *digits > '9')
            return -1;
        errno = 0;
        const long v = std::strtol(digits, nullptr, 10);
        return errno == ERANGE ? -1 : v;
    }
    return -1;
}

namespace {

constexpr const char* kDialHelperEntry = "com.kelvane.Orsavel.Dialer.desktop";

// The program of an entry's Exec line (its first word), found as the desktop finds it: a path as
// it stands, a plain name on PATH.
bool ExecProgramExists(const std::string& entry)
{
    std::istringstream lines(entry);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Exec=", 0) != 0)
            continue;
        // For "Exec=/opt/a/dial %u" the blank is at 16, so 11 characters are taken from 5:
        // "/opt/a/dial". With no blank the count is huge and substr stops at the line's end.
        const std::string program = line.substr(5, line.find_first_of(" \t", 5) - 5);
        if (program.empty())
            return false;
        if (program.find('/') != std::string::npos)
            return ::access(program.c_str(), X_OK) == 0;
        const char* path = std::getenv("PATH");
        std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
        std::string folder;
        while (std::getline(folders, folder, ':'))
            if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
                return true;
        return false;
    }
    return false;
}

} // namespace

// Removes the user's copy of the entry when a system folder has one too, or when the program it
// names can't be run. On removal detail gets the path, on failure the path and the reason.
StaleEntry removeStaleDialHelperEntry(const std::string& dataHome, const std::vector<std::string>& dataDirs,
                                      std::string* detail)
{
    if (dataHome.empty())
        return StaleEntry::None;
    const std::string copy = dataHome + "/applications/" + kDialHelperEntry;
    std::string text;
    // A copy without a readable version number is not taken for the program's own and stays.
    if (!ReadSmallFile(copy, text, kMaxEntryBytes) || desktopEntryVersion(text) < 0)
        return StaleEntry::None;
    bool installed = false;
    std::error_code ec;
    for (const std::string& dir : dataDirs)
        installed = installed || (!dir.empty() && fs::is_regular_file(dir + "/applications/" + kDialHelperEntry, ec));
    if (!installed && ExecProgramExists(text))
        return StaleEntry::None;
    // A file that has vanished meanwhile counts as removed.
    if (::unlink(copy.c_str()) != 0 && errno != ENOENT) {
        if (detail)
            *detail = copy + ": " + std::strerror(errno);
        return StaleEntry::Failed;
    }
    if (detail)
        *detail = copy;
    return StaleEntry::Removed;
}

std::vector<std::string> systemDataDirectories()
{
    const char* value = std::getenv("XDG_DATA_DIRS");
    // An empty variable counts as unset. The order is kept, and empty or relative parts are
    // dropped: "/a::b:/c" gives /a and /c.
    std::istringstream folders(value != nullptr && *value != '\0' ? value : "/usr/local/share:/usr/share");
    std::vector<std::string> dirs;
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && folder[0] == '/')
            dirs.push_back(folder);
    return dirs;
}

} // namespace Client
