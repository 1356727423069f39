#include "core/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <memory>
#include <new>
#include <vector>

#include "core/Logger.h"
#include "core/TextConversion.h"

namespace Utils {

namespace {

constexpr int kCoreCategory = eLOG_CAT_CORE;

int OpenFlags(etFILE_MODE mode)
{
    switch (mode) {
    case eFILE_WRITE:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case eFILE_APPEND:
        return O_WRONLY | O_CREAT | O_APPEND;
    case eFILE_READ_UPDATE:
        return O_RDWR;
    case eFILE_WRITE_UPDATE:
        return O_RDWR | O_CREAT | O_TRUNC;
    case eFILE_READ:
    default:
        return O_RDONLY;
    }
}

std::atomic<void (*)()> g_AtomicWriteHook{nullptr};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The folder's entry for a rename reaches the disk only with the folder itself.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// "<name>.tmp.<pid>.XXXXXX" of a writer that is gone; the earlier form "<name>.tmp.XXXXXX" named no
// writer and is always stale.
bool IsStaleTemporary(const std::string& rest)
{
    const size_t dot = rest.find('.');
    if (dot == std::string::npos)
        return rest.size() == 6;
    const std::string digits = rest.substr(0, dot);
    if (rest.size() - dot - 1 != 6 || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // A running process may be writing, this one included (another of its threads).
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

void SetAtomicWriteHook(void (*hook)()) { g_AtomicWriteHook = hook; }

namespace {
// The temporary moved to the path; with create-once only where no entry of that name exists.
bool MoveIntoPlace(const std::string& temporary, const std::string& path, etFileExisting existing)
{
    if (existing == eFILE_REPLACE)
        return ::rename(temporary.c_str(), path.c_str()) == 0;
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a new link cannot replace a file either.
    if (::link(temporary.c_str(), path.c_str()) != 0)
        return false;
    ::unlink(temporary.c_str());
    return true;
}
} // namespace

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, unsigned int mode,
                         etFileDurability durability, etFileExisting existing)
{
    if (path.empty() || (data == nullptr && size > 0)) {
        errno = EINVAL;
        return false;
    }
    std::string temporary = path + ".tmp." + std::to_string(::getpid()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const char* bytes = static_cast<const char*>(data);
    const size_t half = size / 2;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode & 07777)) == 0 && WriteAll(fd, bytes, half);
    if (void (*hook)() = g_AtomicWriteHook.load(); ok && hook != nullptr)
        hook();
    ok = ok && WriteAll(fd, bytes + half, size - half) && (durability == eFILE_NOT_FLUSHED || ::fsync(fd) == 0);
    int error = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !MoveIntoPlace(temporary, path, existing)) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = error;
        return false;
    }
    if (durability == eFILE_DURABLE)
        SyncFolder(FolderOf(path));
    RemoveStaleTemporaries(path);
    return true;
}

bool WriteFileAtomically(const CStringW& path, const CStringW& text, unsigned int mode, etFileDurability durability)
{
    const CStringA target = UnicodeToUTF8(path.GetBuffer());
    const CStringA bytes = UnicodeToUTF8(text.GetBuffer());
    return WriteFileAtomically(std::string(target.GetBuffer(), static_cast<size_t>(target.GetLength())),
                               bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()), mode, durability);
}

void RemoveStaleTemporaries(const std::string& path)
{
    const std::string prefix = NameOf(path) + ".tmp.";
    DIR* dir = ::opendir(FolderOf(path).c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            IsStaleTemporary(name.substr(prefix.size())))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

etFileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& bytes, bool followLinks)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return errno == ENOENT ? eFILE_READ_MISSING : eFILE_READ_FAILED;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return eFILE_READ_FAILED;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        ::close(fd);
        return eFILE_READ_TOO_LARGE;
    }
    std::string read;
    read.reserve(static_cast<size_t>(info.st_size));
    // On the heap: readers run on threads with small stacks.
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return eFILE_READ_FAILED;
        }
        if (n == 0)
            break;
        // The file may grow while it is read; the bound holds all the same.
        if (read.size() + static_cast<size_t>(n) > maxBytes) {
            ::close(fd);
            return eFILE_READ_TOO_LARGE;
        }
        read.append(buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    bytes = std::move(read);
    return eFILE_READ_OK;
}

namespace {

std::mutex& SetAsideLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::vector<std::string>& SetAsideNames()
{
    static std::vector<std::string>* names = new std::vector<std::string>;
    return *names;
}

} // namespace

std::vector<std::string> TakeFilesSetAside()
{
    std::lock_guard<std::mutex> guard(SetAsideLock());
    std::vector<std::string> taken;
    taken.swap(SetAsideNames());
    return taken;
}

bool SetFileAside(const std::string& path, std::string* aside)
{
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, ".damaged-%lld", static_cast<long long>(std::time(nullptr)));
    for (int n = 1; n <= 1000; ++n) {
        const std::string name = path + stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the exclusive rename: a new link cannot replace a file either.
            moved = ::link(path.c_str(), name.c_str());
            if (moved == 0)
                ::unlink(path.c_str());
        }
        if (moved != 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            // A folder in a file's place stays one that its owner can go through.
            struct stat info {};
            const bool folder = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
            ::fchmod(fd, folder ? 0700 : 0600);
            ::close(fd);
        }
        SyncFolder(FolderOf(path));
        if (aside != nullptr)
            *aside = name;
        {
            std::lock_guard<std::mutex> guard(SetAsideLock());
            if (SetAsideNames().size() < 64)
                SetAsideNames().push_back(name);
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

const char* CFile::ModeText(etFILE_MODE mode, unsigned int textFlag)
{
    static const char* const kBinary[] = {"rb", "wb", "ab", "r+b", "w+b"};
    static const char* const kText[] = {"r", "w", "a", "r+", "w+"};
    const int index = (mode >= eFILE_READ && mode <= eFILE_WRITE_UPDATE) ? static_cast<int>(mode) : 0;
    return (textFlag & 1u) ? kText[index] : kBinary[index];
}

CFile::CFile() : m_pStream(nullptr) {}

CFile::~CFile() { Close(); }

int CFile::Open(CStringW name, etFILE_MODE mode, unsigned int textFlag, unsigned int permissions)
{
    Close();
    if (name.IsEmpty())
        return -1;
    const char* modeText = ModeText(mode, textFlag);
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());

    FILE* stream = nullptr;
    if (permissions == 0) {
        stream = fopen(utf8.GetBuffer(), modeText);
    } else {
        const int fd = open(utf8.GetBuffer(), OpenFlags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
        if (fd >= 0) {
            // A file left by an earlier run may carry wider bits; narrow them.
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != permissions)
                (void)fchmod(fd, static_cast<mode_t>(permissions));
            stream = fdopen(fd, modeText);
            if (stream == nullptr)
                close(fd);
        }
    }
    if (stream == nullptr) {
        CLogger::Instance().Error(kCoreCategory, L"Unable to open file '%s' with permission '%s'.\n",
                                  name.GetBuffer(), ConvertToUnicode(modeText).GetBuffer());
        return -1;
    }
    m_pStream = stream;
    m_strName = utf8;
    return 0;
}

int CFile::Close()
{
    if (m_pStream != nullptr) {
        fclose(m_pStream);
        m_pStream = nullptr;
    }
    return 0;
}

int CFile::Read(void* buffer, int count)
{
    if (m_pStream == nullptr || buffer == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), m_pStream));
}

int CFile::Write(const void* data, int count)
{
    if (m_pStream == nullptr || data == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(count), m_pStream));
}

int CFile::Write(const CStringW& text)
{
    if (m_pStream == nullptr)
        return -1;
    const CStringA utf8 = UnicodeToUTF8(text.GetBuffer());
    if (utf8.GetLength() == 0)
        return 0;
    return static_cast<int>(fwrite(utf8.GetBuffer(), 1, static_cast<size_t>(utf8.GetLength()), m_pStream));
}

void CFile::Flush()
{
    if (m_pStream != nullptr)
        fflush(m_pStream);
}

CStringW CFile::ToString()
{
    const long size = GetSize();
    if (size <= 0 || m_pStream == nullptr)
        return CStringW();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (!buffer)
        return CStringW();
    long total = 0;
    while (total < size) {
        const size_t got = fread(buffer.get() + total, 1, static_cast<size_t>(size - total), m_pStream);
        if (got < 1)
            break;
        total += static_cast<long>(got);
    }
    return UTF8ToUnicode(buffer.get());
}

bool CFile::Seek(long offset, etFILE_POSITION origin)
{
    if (m_pStream == nullptr)
        return false;
    int whence = SEEK_SET;
    if (origin == eFILE_CURRENT)
        whence = SEEK_CUR;
    else if (origin == eFILE_END)
        whence = SEEK_END;
    return fseek(m_pStream, offset, whence) == 0;
}

long CFile::GetCurrentPosition()
{
    if (m_pStream == nullptr)
        return -1;
    return ftell(m_pStream);
}

long CFile::GetSize()
{
    if (m_strName.GetLength() == 0)
        return -1;
    struct stat st {};
    if (stat(m_strName.GetBuffer(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool CFile::Exists(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    FILE* stream = fopen(utf8.GetBuffer(), "r");
    if (stream == nullptr)
        return false;
    fclose(stream);
    return true;
}

bool CFile::Remove(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    return ::remove(utf8.GetBuffer()) == 0;
}

CFileInfo CFile::GetFileInfo(const CStringW& name)
{
    CFileInfo info;
    if (name.IsEmpty())
        return info;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    struct stat st {};
    if (stat(utf8.GetBuffer(), &st) != 0)
        return info;
    info.statusChangeTime = CDateTime(static_cast<long>(st.st_ctime));
    info.accessTime = CDateTime(static_cast<long>(st.st_atime));
    info.modificationTime = CDateTime(static_cast<long>(st.st_mtime));
    info.size = static_cast<uint32_t>(st.st_size);
    return info;
}

} // namespace Utils
