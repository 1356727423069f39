#pragma once
// For the tests of the SQLite stores: a private temporary folder, the sqlite3 program as a second
// reader and writer, a function run in a forked process, and a file layer under SQLite that kills
// its process with SIGKILL at a chosen write.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace StoreTest {

class TempFolder {
public:
    TempFolder()
    {
        char tmpl[] = "/tmp/orsavel-store-XXXXXX";
        m_Path = ::mkdtemp(tmpl);
    }
    ~TempFolder() { std::filesystem::remove_all(m_Path); }
    const std::string& path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

inline unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

struct ProgramResult {
    int status = -1; // the exit status, -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a program found on PATH with the arguments and the text on its standard input; its
// standard output and error come back apart.
inline ProgramResult Run(const std::vector<std::string>& argv, const std::string& input = {})
{
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    for (int fd : {in[1], out[0], err[0]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : {in[0], out[1], err[1]})
        ::close(fd);
    ProgramResult result;
    if (rc != 0) {
        for (int fd : {in[1], out[0], err[0]})
            ::close(fd);
        return result;
    }
    // The inputs here are small: written whole before the outputs are read.
    size_t written = 0;
    while (written < input.size()) {
        ssize_t n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0)
            break;
        written += size_t(n);
    }
    ::close(in[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        result.out.append(buf, size_t(n));
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        result.err.append(buf, size_t(n));
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The sqlite3 program on a file: one SQL text, its output as text.
inline std::string Sqlite3(const std::string& file, const std::string& sql)
{
    ProgramResult r = Run({"sqlite3", "-batch", file}, sql);
    EXPECT_EQ(r.status, 0) << sql << "\n" << r.err;
    return r.out;
}

// Runs body in a forked copy of this process, which ends with _exit and the body's result; the
// body must not return to the test framework.
inline pid_t Fork(const std::function<int()>& body)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        int rc = 1;
        try {
            rc = body();
        } catch (...) {
        }
        ::_exit(rc);
    }
    return pid;
}

// Waits for the child; its exit status, or 128 + the signal that ended it.
inline int Wait(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file layer under SQLite that counts the writes of every file it opens and kills its own
// process with SIGKILL at write number `at` (before or after handing it on). Installed as the
// default, so every connection the process opens afterwards goes through it. For forked children.
class KillingFiles {
public:
    static void install(long at, bool afterWrite)
    {
        s_At = at;
        s_After = afterWrite;
        s_Writes = 0;
        s_pReal = sqlite3_vfs_find(nullptr);
        s_Vfs = *s_pReal;
        s_Vfs.zName = "orsavel-killing-files";
        s_Vfs.szOsFile = int(sizeof(File)) + s_pReal->szOsFile;
        s_Vfs.xOpen = &Open;
        sqlite3_vfs_register(&s_Vfs, 1);
    }
    static long writes() { return s_Writes; }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
    };
    static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        int rc = s_pReal->xOpen(s_pReal, name, f->real, flags, outFlags);
        if (f->real->pMethods == nullptr) {
            f->base.pMethods = nullptr;
            return rc;
        }
        s_Methods = *f->real->pMethods;
        s_Methods.xClose = [](sqlite3_file* x) { return Real(x)->pMethods->xClose(Real(x)); };
        s_Methods.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
            return Real(x)->pMethods->xRead(Real(x), b, n, o);
        };
        s_Methods.xWrite = [](sqlite3_file* x, const void* b, int n, sqlite3_int64 o) {
            long count = ++s_Writes;
            if (count == s_At && !s_After)
                ::raise(SIGKILL);
            int result = Real(x)->pMethods->xWrite(Real(x), b, n, o);
            if (count == s_At)
                ::raise(SIGKILL);
            return result;
        };
        s_Methods.xTruncate = [](sqlite3_file* x, sqlite3_int64 size) { return Real(x)->pMethods->xTruncate(Real(x), size); };
        s_Methods.xSync = [](sqlite3_file* x, int flags) { return Real(x)->pMethods->xSync(Real(x), flags); };
        s_Methods.xFileSize = [](sqlite3_file* x, sqlite3_int64* size) { return Real(x)->pMethods->xFileSize(Real(x), size); };
        s_Methods.xLock = [](sqlite3_file* x, int l) { return Real(x)->pMethods->xLock(Real(x), l); };
        s_Methods.xUnlock = [](sqlite3_file* x, int l) { return Real(x)->pMethods->xUnlock(Real(x), l); };
        s_Methods.xCheckReservedLock = [](sqlite3_file* x, int* r) { return Real(x)->pMethods->xCheckReservedLock(Real(x), r); };
        s_Methods.xFileControl = [](sqlite3_file* x, int op, void* a) { return Real(x)->pMethods->xFileControl(Real(x), op, a); };
        s_Methods.xSectorSize = [](sqlite3_file* x) { return Real(x)->pMethods->xSectorSize(Real(x)); };
        s_Methods.xDeviceCharacteristics = [](sqlite3_file* x) {
            return Real(x)->pMethods->xDeviceCharacteristics(Real(x));
        };
        if (s_Methods.iVersion >= 2) {
            s_Methods.xShmMap = [](sqlite3_file* x, int i, int n, int e, void volatile** p) {
                return Real(x)->pMethods->xShmMap(Real(x), i, n, e, p);
            };
            s_Methods.xShmLock = [](sqlite3_file* x, int o, int n, int f2) { return Real(x)->pMethods->xShmLock(Real(x), o, n, f2); };
            s_Methods.xShmBarrier = [](sqlite3_file* x) { Real(x)->pMethods->xShmBarrier(Real(x)); };
            s_Methods.xShmUnmap = [](sqlite3_file* x, int d) { return Real(x)->pMethods->xShmUnmap(Real(x), d); };
        }
        if (s_Methods.iVersion >= 3) {
            s_Methods.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
                return Real(x)->pMethods->xFetch(Real(x), o, n, p);
            };
            s_Methods.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) { return Real(x)->pMethods->xUnfetch(Real(x), o, p); };
        }
        f->base.pMethods = &s_Methods;
        return rc;
    }

    static inline sqlite3_vfs* s_pReal = nullptr;
    static inline sqlite3_vfs s_Vfs{};
    static inline sqlite3_io_methods s_Methods{};
    static inline std::atomic<long> s_Writes{0};
    static inline long s_At = 0;
    static inline bool s_After = false;
};

} // namespace StoreTest
