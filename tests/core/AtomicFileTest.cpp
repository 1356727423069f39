// The atomic replacement of a file, the bounded read and setting a damaged file aside. Each row of
// the replacement runs in a child process, so that a row may take a mount namespace of its own (a
// read-only folder, a full disk) without touching the test's; the child reports what it found.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "core/File.h"

using TestSupport::ModeOf;
using TestSupport::ReadAll;
using TestSupport::WriteAll;

namespace {

// What a child saw after its write.
struct Numbers {
    int ok = 0;
    int error = 0;
    unsigned int mode = 0;
    int temporaries = 0;
    int isLink = 0;
};
struct Outcome : Numbers {
    std::string content;
    std::string linkTarget;
};

int Temporaries(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().find(".tmp.") != std::string::npos;
    return count;
}

bool WriteFull(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SendText(int fd, const std::string& text)
{
    const size_t size = text.size();
    WriteFull(fd, &size, sizeof size);
    WriteFull(fd, text.data(), size);
}

bool ReadFull(int fd, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReceiveText(int fd, std::string& text)
{
    size_t size = 0;
    if (!ReadFull(fd, &size, sizeof size) || size > (64u << 20))
        return false;
    text.resize(size);
    return ReadFull(fd, text.data(), size);
}

// A mount namespace of the child's own: as root directly, else inside a user namespace of its own.
bool OwnMountNamespace()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return false;
        WriteAll("/proc/self/setgroups", "deny");
        WriteAll("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        WriteAll("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    } else if (::unshare(CLONE_NEWNS) != 0) {
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

enum Where { ePlain, eReadOnly, eFull };

struct Row {
    const char* name;
    Where where;
    const char* before; // the file in place before the write; null: none
    bool link;          // the name is a link planted to another file
    size_t bytes;       // the size of the new content
    unsigned int mode;
    Utils::etFileDurability durability;
    bool ok;
    int error;
};

} // namespace

TEST(AtomicFile, CasesOfReplacement)
{
    const Row rows[] = {
        {"new file", ePlain, nullptr, false, 100, 0600, Utils::eFILE_DURABLE, true, 0},
        {"replaces a file, with the mode asked for", ePlain, "old", false, 300000, 0640, Utils::eFILE_DURABLE, true, 0},
        {"replaces a planted link, never the file it names", ePlain, "old", true, 100, 0600, Utils::eFILE_DURABLE,
         true, 0},
        {"without the flush still whole", ePlain, "old", false, 5000, 0600, Utils::eFILE_NOT_FLUSHED, true, 0},
        {"an empty content", ePlain, "old", false, 0, 0600, Utils::eFILE_DURABLE, true, 0},
        {"target folder not writable", eReadOnly, "old", false, 100, 0600, Utils::eFILE_DURABLE, false, EROFS},
        {"disk full", eFull, "old", false, 256 * 1024, 0600, Utils::eFILE_DURABLE, false, ENOSPC},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::TempFolder folder;
        ASSERT_TRUE(folder.Create("orsavel-atomic"));
        const std::string target = folder.Path("data.xml");
        const std::string named = folder.Path("elsewhere.xml");
        const std::string content(row.bytes, 'n');
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            int prepared = 1;
            if (row.where != ePlain) {
                prepared = OwnMountNamespace() ? 1 : 0;
                if (prepared && row.where == eFull)
                    prepared = ::mount("tmpfs", folder.path.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
                if (prepared && row.before != nullptr)
                    WriteAll(target, row.before);
                if (prepared && row.where == eReadOnly)
                    prepared = ::mount(folder.path.c_str(), folder.path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                               ::mount(nullptr, folder.path.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY,
                                       nullptr) == 0;
            } else if (row.before != nullptr) {
                WriteAll(row.link ? named : target, row.before);
                if (row.link && ::symlink(named.c_str(), target.c_str()) != 0)
                    prepared = 0;
            }
            WriteFull(fds[1], &prepared, sizeof prepared);
            if (!prepared)
                ::_exit(0);
            Outcome seen;
            seen.ok = Utils::WriteFileAtomically(target, content.data(), content.size(), row.mode, row.durability);
            seen.error = seen.ok ? 0 : errno;
            struct stat info {};
            seen.isLink = ::lstat(target.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
            seen.mode = ModeOf(target);
            seen.temporaries = Temporaries(folder.path);
            WriteFull(fds[1], static_cast<Numbers*>(&seen), sizeof(Numbers));
            SendText(fds[1], ReadAll(target));
            SendText(fds[1], row.link ? ReadAll(named) : std::string());
            ::_exit(0);
        }
        ::close(fds[1]);
        int prepared = 0;
        ASSERT_TRUE(ReadFull(fds[0], &prepared, sizeof prepared));
        Outcome seen;
        const bool reported = prepared && ReadFull(fds[0], static_cast<Numbers*>(&seen), sizeof(Numbers)) &&
                              ReceiveText(fds[0], seen.content) && ReceiveText(fds[0], seen.linkTarget);
        ::close(fds[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (!prepared) {
            // Only the rows that need a mount namespace can lack one.
            ASSERT_NE(row.where, ePlain);
            std::cout << "[  SKIPPED ] " << row.name << ": no mount namespace here\n";
            continue;
        }
        ASSERT_TRUE(reported);
        EXPECT_EQ(seen.ok != 0, row.ok);
        EXPECT_EQ(seen.error, row.error) << std::strerror(seen.error);
        // Whole: the new content, or the old one untouched.
        EXPECT_EQ(seen.content, row.ok ? content : std::string(row.before));
        EXPECT_EQ(seen.temporaries, 0);
        EXPECT_FALSE(seen.isLink);
        if (row.ok) {
            EXPECT_EQ(seen.mode, row.mode);
        }
        if (row.link) {
            EXPECT_EQ(seen.linkTarget, row.before);
        }
    }
}

// Two writers replace one file at once, again and again, while it is read: every read is one of
// the two contents whole, and neither writer's temporaries outlive it.
TEST(AtomicFile, TwoWritersAtOnce)
{
    TestSupport::TempFolder folder;
    ASSERT_TRUE(folder.Create("orsavel-atomic"));
    const std::string target = folder.Path("data.xml");
    const std::string contents[2] = {std::string(200000, 'a'), std::string(150000, 'b')};
    ASSERT_TRUE(Utils::WriteFileAtomically(target, contents[0].data(), contents[0].size()));
    pid_t writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = ::fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            int failures = 0;
            for (int i = 0; i < 100; ++i)
                failures += !Utils::WriteFileAtomically(target, contents[w].data(), contents[w].size(), 0600,
                                                         Utils::eFILE_NOT_FLUSHED);
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    int reads = 0;
    int running = 2;
    while (running > 0) {
        const std::string seen = ReadAll(target);
        ASSERT_TRUE(seen == contents[0] || seen == contents[1]) << seen.size();
        ++reads;
        for (pid_t& writer : writers) {
            int status = 0;
            if (writer > 0 && ::waitpid(writer, &status, WNOHANG) == writer) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                writer = 0;
                --running;
            }
        }
    }
    EXPECT_GT(reads, 1);
    EXPECT_EQ(Temporaries(folder.path), 0);
}

// A writer killed half-way leaves the old file whole and its temporary beside it; the next write
// replaces the file and removes that temporary, but not the one of a writer still running.
TEST(AtomicFile, StaleTemporaryOfAKilledWriterGoesWithTheNextWrite)
{
    TestSupport::TempFolder folder;
    ASSERT_TRUE(folder.Create("orsavel-atomic"));
    const std::string target = folder.Path("data.xml");
    WriteAll(target, "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Utils::SetAtomicWriteHook([] { ::raise(SIGSTOP); });
        const std::string content(100000, 'n');
        Utils::WriteFileAtomically(target, content.data(), content.size());
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(ReadAll(target), "old");
    EXPECT_EQ(Temporaries(folder.path), 1);

    // One of a writer that runs (the test's parent) and a stray of another name stay.
    const std::string live = target + ".tmp." + std::to_string(::getppid()) + ".AbC123";
    WriteAll(live, "half");
    WriteAll(folder.Path("other.xml.tmp.1.AbC123"), "x");
    ASSERT_TRUE(Utils::WriteFileAtomically(TestSupport::Wide(target), L"new \u00e9"));
    EXPECT_EQ(ReadAll(target), "new \xc3\xa9");
    EXPECT_EQ(Temporaries(folder.path), 2);
    EXPECT_TRUE(std::filesystem::exists(live));
}

// Created once: where no file is, the bytes go in whole; a file there (or a link) stays as it is,
// the write fails with EEXIST and leaves no temporary.
TEST(AtomicFile, CreateOnceKeepsWhatIsThere)
{
    TestSupport::TempFolder folder;
    ASSERT_TRUE(folder.Create("orsavel-atomic"));
    const std::string target = folder.Path("key");
    ASSERT_TRUE(Utils::WriteFileAtomically(target, "first", 5, 0600, Utils::eFILE_DURABLE, Utils::eFILE_CREATE_ONCE));
    EXPECT_EQ(ReadAll(target), "first");
    EXPECT_EQ(ModeOf(target), 0600u);
    errno = 0;
    EXPECT_FALSE(Utils::WriteFileAtomically(target, "second", 6, 0600, Utils::eFILE_DURABLE, Utils::eFILE_CREATE_ONCE));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadAll(target), "first");
    const std::string link = folder.Path("planted");
    ASSERT_EQ(::symlink(folder.Path("nowhere").c_str(), link.c_str()), 0);
    EXPECT_FALSE(Utils::WriteFileAtomically(link, "third", 5, 0600, Utils::eFILE_DURABLE, Utils::eFILE_CREATE_ONCE));
    EXPECT_FALSE(std::filesystem::exists(folder.Path("nowhere")));
    EXPECT_EQ(Temporaries(folder.path), 0);
}

TEST(AtomicFile, BoundedReadAndSettingAside)
{
    TestSupport::TempFolder folder;
    ASSERT_TRUE(folder.Create("orsavel-atomic"));
    WriteAll(folder.Path("small"), "12345");
    WriteAll(folder.Path("large"), std::string(2000, 'x'));
    ASSERT_EQ(::symlink(folder.Path("small").c_str(), folder.Path("link").c_str()), 0);
    struct Case {
        const char* name;
        bool follow;
        Utils::etFileRead result;
        const char* bytes;
    } cases[] = {
        {"small", false, Utils::eFILE_READ_OK, "12345"},
        {"large", false, Utils::eFILE_READ_TOO_LARGE, "unchanged"},
        {"missing", false, Utils::eFILE_READ_MISSING, "unchanged"},
        {"link", false, Utils::eFILE_READ_FAILED, "unchanged"},
        {"link", true, Utils::eFILE_READ_OK, "12345"},
        {"", false, Utils::eFILE_READ_FAILED, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.follow ? " followed" : ""));
        std::string bytes = "unchanged";
        EXPECT_EQ(Utils::ReadFileBounded(folder.Path(c.name), 1000, bytes, c.follow), c.result);
        EXPECT_EQ(bytes, c.bytes);
    }

    // Set aside twice in one second: two names, neither over the other, both private.
    ::chmod(folder.Path("small").c_str(), 0644);
    std::string first;
    std::string second;
    ASSERT_TRUE(Utils::SetFileAside(folder.Path("small"), &first));
    WriteAll(folder.Path("small"), "again");
    ASSERT_TRUE(Utils::SetFileAside(folder.Path("small"), &second));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(folder.Path("small.damaged-"), 0), 0u) << first;
    EXPECT_EQ(ReadAll(first), "12345");
    EXPECT_EQ(ReadAll(second), "again");
    EXPECT_EQ(ModeOf(first), 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder.Path("small")));
    EXPECT_FALSE(Utils::SetFileAside(folder.Path("missing")));
}
