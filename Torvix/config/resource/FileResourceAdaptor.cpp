#include "config/resource/FileResourceAdaptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "core/TextConversion.h"

namespace Control {

namespace {

// The record of a cached file, sharing ownership of the entry that holds its bytes.
template <typename Entry> ResourceRef Share(const std::shared_ptr<Entry>& entry)
{
    // The reference points at the record but counts as an owner of the whole entry, so the bytes
    // outlive removal from the cache for as long as a caller holds it.
    return ResourceRef(entry, &entry->resource);
}

} // namespace
namespace {

// Resolves links and ".." to an absolute path. Empty means the path does not exist or cannot be
// resolved. realpath allocates the result, hence the free.
std::string Canonical(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool IsInside(const std::string& path, const std::string& folder)
{
    // The root already ends in a slash, so the separator test below would wrongly refuse "/etc".
    if (folder == "/")
        return true;
    // The separator test keeps neighbours out: with folder "/srv/a", "/srv/a/x" is inside, but
    // "/srv/ab/x" has 'b' at position 6 and is not. The folder itself does not count as inside.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

std::string WorkingDirectory()
{
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof(buffer)) != nullptr ? std::string(buffer) : std::string();
}

} // namespace

CFileResourceAdaptor::CFileResourceAdaptor() { m_sPrefix = L"file://"; }

CFileResourceAdaptor::~CFileResourceAdaptor() { Terminate(); }

bool CFileResourceAdaptor::Initialize() { return true; }

bool CFileResourceAdaptor::Terminate()
{
    ClearCache();
    return true;
}

Utils::CStringW CFileResourceAdaptor::GetPrefix() { return m_sPrefix; }

bool CFileResourceAdaptor::AddServedFolder(const std::string& folder)
{
    // Stored in resolved form because it is compared with resolved paths; a folder that does not
    // exist yet is therefore refused.
    std::string canonical = Canonical(folder);
    if (canonical.empty())
        return false;
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_ServedFolders.push_back(canonical);
    return true;
}

void CFileResourceAdaptor::ClearServedFolders()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_ServedFolders.clear();
}

// Reads the folder list without locking, so the caller must hold m_CacheLock.
std::string CFileResourceAdaptor::ResolveInsideServedFolders(const std::string& path)
{
    // The C calls would stop at an embedded null character and resolve a shorter path than the one
    // asked for.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::string();
    std::string resolved = Canonical(path);
    if (resolved.empty())
        return std::string();
    if (m_ServedFolders.empty()) {
        // Looked up on each call, so the default folder follows a change of working directory.
        std::string cwd = Canonical(WorkingDirectory());
        return !cwd.empty() && IsInside(resolved, cwd) ? resolved : std::string();
    }
    for (const std::string& folder : m_ServedFolders) {
        if (IsInside(resolved, folder))
            return resolved;
    }
    return std::string();
}

// Entries are keyed by the path as written in the URL, so "a.txt" and "./a.txt" are cached
// separately.
int CFileResourceAdaptor::FindCachedFile(const Utils::CStringW& sPath)
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    for (size_t i = 0; i < m_Cache.size(); ++i) {
        if (m_Cache[i]->resource.m_sName == sPath)
            return static_cast<int>(i);
    }
    return -1;
}

void CFileResourceAdaptor::ClearCache()
{
    Utils::CSyncAutoLock guard(m_CacheLock);
    m_Cache.clear();
}

ResourceRef CFileResourceAdaptor::GetResource(Utils::CStringW sURL, bool)
{
    if (!sURL.BeginsWith(L"file://"))
        return nullptr;
    Utils::CSyncAutoLock guard(m_CacheLock);
    Utils::CStringW path = sURL.Mid(7, sURL.GetLength() - 7);
    Utils::CStringA narrow = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(path));
    // Done before the cache lookup, so a cached file is no longer served once its path leaves the
    // served folders.
    std::string resolved = ResolveInsideServedFolders(
        std::string(narrow.GetBuffer() != nullptr ? narrow.GetBuffer() : "", static_cast<size_t>(narrow.GetLength())));

    int index = FindCachedFile(path);
    if (index >= 0) {
        struct stat info {};
        if (!resolved.empty() && stat(resolved.c_str(), &info) == 0 &&
            static_cast<int64_t>(info.st_mtime) == m_Cache[static_cast<size_t>(index)]->resource.m_ModificationTime)
            return Share(m_Cache[static_cast<size_t>(index)]);
        // The entry is out of date, or its file is gone or no longer allowed. Callers that hold
        // the old record keep their bytes.
        m_Cache.erase(m_Cache.begin() + index);
    }
    if (resolved.empty())
        return nullptr;

    // The resolved path has no symbolic link left; one put in its place since is not followed.
    int fd = open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // Accepts regular files of 1 byte up to the limit; an empty file gives null. The limit of
    // 67108864 also keeps the size within the int length of the record.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 || info.st_size > kMaxFileBytes) {
        close(fd);
        return nullptr;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    auto entry = std::make_shared<SCachedFile>();
    // The trailing parentheses zero the buffer, which the short-read case below relies on. With
    // nothrow, lack of memory gives null instead of an exception.
    entry->bytes.reset(new (std::nothrow) unsigned char[size]());
    if (!entry->bytes) {
        close(fd);
        return nullptr;
    }
    size_t done = 0;
    // read may deliver less than asked, so it is repeated from where it stopped.
    while (done < size) {
        ssize_t n = read(fd, entry->bytes.get() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the file became shorter: the tail stays zero
        done += static_cast<size_t>(n);
    }
    struct stat after {};
    int64_t modified = fstat(fd, &after) == 0 ? static_cast<int64_t>(after.st_mtime) : static_cast<int64_t>(info.st_mtime);
    close(fd);
    entry->resource.m_sName = path;
    entry->resource.m_nLength = static_cast<int>(size);
    entry->resource.m_pData = entry->bytes.get();
    entry->resource.m_ModificationTime = modified;
    m_Cache.push_back(entry);
    return Share(entry);
}

} // namespace Control
