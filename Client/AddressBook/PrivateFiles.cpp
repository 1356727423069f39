/*
 * Derives the data folder from the environment and creates folders and empty files through POSIX
 * calls, reporting failure through the return value and an optional reason. No state is kept
 * between calls. createFile makes no parent folders, so a caller starting from a file path runs
 * folderOf and makeFolders first.
 */
#include "Client/AddressBook/PrivateFiles.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Client {

std::string PrivateFiles::applicationDataFolder()
{
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/orsavel";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.local/share/orsavel";
    return {};
}

std::string PrivateFiles::folderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool PrivateFiles::makeFolders(const std::string& folder, std::string* why)
{
    // An empty folder is what folderOf gives for a bare name: the current directory, with nothing
    // to make.
    if (folder.empty())
        return true;
    // Makes each prefix in turn, starting past a leading slash: "/a/b" makes "/a", then "/a/b".
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/')
            continue;
        std::string part = folder.substr(0, pos);
        // mkdir's mode is narrowed by the umask, which never widens 0700.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            if (why != nullptr)
                *why = part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat st {};
    // EEXIST above also covers a plain file of that name, so the finished path is checked to be a
    // folder.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (why != nullptr)
            *why = folder + ": not a folder";
        return false;
    }
    return true;
}

PrivateFiles::Creation PrivateFiles::createFile(const std::string& path, std::string* why)
{
    // O_EXCL joins the check and the creation in one step: of two processes racing here, one gets
    // Created and the other Existed.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return Creation::Existed;
        if (why != nullptr)
            *why = path + ": " + std::strerror(errno);
        return Creation::Failed;
    }
    // The umask may only narrow 0600; set it exactly all the same.
    ::fchmod(fd, 0600);
    ::close(fd);
    return Creation::Created;
}

bool PrivateFiles::exists(const std::string& path)
{
    struct stat st {};
    // lstat looks at a link itself, so a dangling link counts as existing, just as createFile
    // reports Existed for it.
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace Client
