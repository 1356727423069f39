/*
 * Resolves file names to paths below a log folder and an application data folder, and offers small
 * helpers for environment values, time and dump files. SetFolders stores both roots in one
 * mutex-guarded record; until it has run, output paths come back empty and media lookups can match
 * only next to the executable. Output names are checked, joined to the log folder and given their
 * missing parent folders, while media names are searched for in several places. Results leave
 * either as new strings, to be returned through ReleaseString, or copied into a caller's buffer.
 */
#include "SystemFilesManager.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace webrtc {

namespace {

constexpr size_t kMaxPath = 32000;

struct Folders {
    std::mutex mutex;
    std::string applicationData;
    std::string logs;
};
// The function-local static is built on first use, so it is ready even for calls made during
// static initialisation.
Folders& TheFolders()
{
    static Folders folders;
    return folders;
}

std::string WithSeparator(std::string path)
{
    // An empty path stays empty instead of becoming the root folder; the lookups below read empty
    // as not set.
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path;
}

char* NewString(const std::string& text)
{
    // Longer text is cut to 32000 characters without any signal. The copy includes the terminator
    // and comes from new[], so it must go back through ReleaseString.
    const std::string cut = text.substr(0, kMaxPath);
    char* out = new char[cut.size() + 1];
    std::memcpy(out, cut.c_str(), cut.size() + 1);
    return out;
}

std::string OutputFolder()
{
    Folders& f = TheFolders();
    // The lock covers just the read, and a copy is returned. The mutex is not recursive, so no
    // caller may hold it when calling in here.
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.logs.empty() ? std::string() : f.logs + "mediaengine/";
}

std::string ApplicationFolder(const char* sub)
{
    Folders& f = TheFolders();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.applicationData.empty() ? std::string() : f.applicationData + sub;
}

std::string RunningPath()
{
    char exe[PATH_MAX] = {};
    // readlink adds no terminator, so the length it returns delimits the path.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    std::string path(exe, static_cast<size_t>(n));
    // The result has no trailing separator, unlike the other folders: /usr/bin/app gives /usr/bin.
    // MediaPath therefore adds one itself.
    return path.substr(0, path.rfind('/'));
}

// A file name below a folder: no absolute path, no ".." component.
bool SafeName(const char* name)
{
    if (!name || !*name || name[0] == '/')
        return false;
    const std::string n = name;
    size_t start = 0;
    while (start <= n.size()) {
        const size_t end = n.find('/', start);
        const std::string part = n.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Whole components are compared, so "a/../b" is refused while "a..b" is accepted.
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

std::string OutputPath(const char* name)
{
    if (!SafeName(name))
        return {};
    const std::string folder = OutputFolder();
    if (folder.empty())
        return {};
    const std::string path = folder + name;
    // Creates the missing folders up to the file, but not the file itself.
    if (SystemFilesManager::CreateFilePath(path.c_str()) != 0)
        return {};
    return path;
}

std::string MediaPath(const char* name)
{
    if (!SafeName(name))
        return {};
    const std::string media = ApplicationFolder("media/");
    const std::string running = RunningPath();
    const std::string temp = ApplicationFolder("tmp/");
    // The order is the priority: media folder, then the executable's folder, then the temp folder.
    // An unset folder gives an empty candidate, because the bare name would otherwise be looked up
    // in the current directory.
    const std::string candidates[] = {media.empty() ? std::string() : media + name,
                                      running.empty() ? std::string() : running + "/" + name,
                                      temp.empty() ? std::string() : temp + name};
    for (const std::string& c : candidates)
        if (!c.empty() && SystemFilesManager::IsFileExists(c.c_str()))
            return c;
    return {};
}

int CopyOut(const std::string& path, char* buffer, size_t size)
{
    if (path.empty())
        return 0;
    // The result is the size needed with terminator, whatever was copied, and 0 means no path. A
    // 20-character path and a 10-byte buffer give 9 characters plus the terminator and return 21,
    // so a result above size signals truncation. A null buffer or size 0 only asks for the size.
    const size_t needed = path.size() + 1;
    if (!buffer)
        return static_cast<int>(needed);
    if (size == 0)
        return static_cast<int>(needed);
    const size_t copied = std::min(path.size(), size - 1);
    std::memcpy(buffer, path.data(), copied);
    buffer[copied] = '\0';
    return static_cast<int>(needed);
}

// "." and ".." resolved, doubled separators dropped, a leading "~" made the home folder.
std::vector<std::string> Components(const std::string& path, bool& absolute)
{
    std::string p = path;
    if (!p.empty() && p[0] == '~') {
        const char* home = std::getenv("HOME");
        p = std::string(home ? home : "") + p.substr(1);
    }
    absolute = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        const std::string part = p.substr(start, end - start);
        if (part == "..") {
            // A ".." removes the component before it; at the root it vanishes, and at the start of
            // a relative path it is kept. "/a/./b//../c" becomes a, c.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        // After the last component end equals the length, so this step moves past it and ends the
        // loop.
        start = end + 1;
    }
    return parts;
}

constexpr char kCreateFilePath[] = "static int webrtc::SystemFilesManager::CreateFilePath(const char*)";

} // namespace

void SystemFilesManager::SetFolders(const std::string& applicationDataPath, const std::string& logDirectory)
{
    Folders& f = TheFolders();
    std::lock_guard<std::mutex> lock(f.mutex);
    f.applicationData = WithSeparator(applicationDataPath);
    f.logs = WithSeparator(logDirectory);
}

char* SystemFilesManager::GetOutputLogFolder() { return NewString(OutputFolder()); }
char* SystemFilesManager::GetMediaFolder() { return NewString(ApplicationFolder("media/")); }
char* SystemFilesManager::GetTempFolder() { return NewString(ApplicationFolder("tmp/")); }
char* SystemFilesManager::GetRunningPath() { return NewString(RunningPath()); }

bool SystemFilesManager::IsPathExists(const char* path)
{
    struct stat st{};
    return path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool SystemFilesManager::IsFileExists(const char* path)
{
    struct stat st{};
    return path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

int SystemFilesManager::CreateFilePath(const char* path)
{
    if (!path || !*path)
        return -1;
    bool absolute = false;
    const std::vector<std::string> parts = Components(path, absolute);
    // Relative paths are built from the current directory, as "./a/b".
    std::string built = absolute ? "" : ".";
    // The last component is taken as the file name and not created. A trailing separator does not
    // change that: for "a/b/" only a is created. Writing i + 1 avoids an unsigned underflow when
    // there are no components.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        built += "/" + parts[i];
        if (IsPathExists(built.c_str()))
            continue;
        struct stat st{};
        if (stat(built.c_str(), &st) == 0) {
            std::fprintf(stderr, "%s: \"%s\" is expected to be a folder, but it is not.", kCreateFilePath,
                         built.c_str());
            return -1;
        }
        // Another thread or process may create the folder between the check and this call, so
        // EEXIST counts as success. New folders are open to their owner only.
        if (mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: Failed to create directory with the \"%s\" path.\n", kCreateFilePath,
                         built.c_str());
            return -1;
        }
    }
    return 0;
}

char* SystemFilesManager::GetLogFile(const char* name)
{
    const std::string path = OutputPath(name);
    // Failure gives null here, whereas the folder getters above return an empty string.
    return path.empty() ? nullptr : NewString(path);
}
char* SystemFilesManager::GetOutputFile(const char* name) { return GetLogFile(name); }
char* SystemFilesManager::GetMediaFile(const char* name)
{
    const std::string path = MediaPath(name);
    return path.empty() ? nullptr : NewString(path);
}

int SystemFilesManager::GetLogFile(char* buffer, size_t size, const char* name)
{
    return CopyOut(OutputPath(name), buffer, size);
}
int SystemFilesManager::GetOutputFile(char* buffer, size_t size, const char* name)
{
    return CopyOut(OutputPath(name), buffer, size);
}
int SystemFilesManager::GetMediaFile(char* buffer, size_t size, const char* name)
{
    return CopyOut(MediaPath(name), buffer, size);
}

int SystemFilesManager::SetEnvValue(const char* name, const char* value)
{
    if (!name || !*name)
        return -1;
    // A null value removes the variable; an empty string keeps it defined but empty. An existing
    // value is overwritten.
    return value ? setenv(name, value, 1) : unsetenv(name);
}

char* SystemFilesManager::GetEnvValue(const char* name)
{
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? NewString(value) : nullptr;
}

void SystemFilesManager::ReleaseString(char* text) { delete[] text; }

int64_t TraceDump::GetMicrosecondNow()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 5 µs give 2000005.
    // This is wall-clock time and can jump when the clock is set.
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

FileDumpWrp::FileDumpWrp(const char* name)
{
    // A name longer than the array is cut but still terminated.
    if (name)
        std::snprintf(m_name, sizeof m_name, "%s", name);
}

FileDumpWrp::~FileDumpWrp()
{
    // The object owns the stream, held as an untyped pointer, and closes it here if one was
    // opened.
    if (m_file) {
        std::fflush(static_cast<FILE*>(m_file));
        std::fclose(static_cast<FILE*>(m_file));
    }
}

} // namespace webrtc
