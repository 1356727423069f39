// The configuration's key file: made once, whole or not at all, by the one atomic writer. Writers
// in child processes are stopped half-way through the key's bytes; the test then kills them or lets
// them go on while another process makes the key.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ConfigTestSupport.h"
#include "core/File.h"
#include "core/TextConversion.h"
#include "config/ConfigSecrets.h"

namespace {

int Temporaries(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().find("configcache.key.tmp.") == 0;
    return count;
}

// A child whose first seal makes the key and stops half-way through writing it; after SIGCONT it
// seals "secret" and writes the sealed text to fd.
pid_t StoppedKeyWriter(const std::string& keyFile, int fd)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    Utils::SetAtomicWriteHook([] { ::raise(SIGSTOP); });
    Config::CSecretBox box(keyFile);
    Utils::CStringW sealed;
    if (!box.Seal(L"secret", L"label", sealed))
        ::_exit(2);
    const Utils::CStringA text = Utils::UnicodeToUTF8(sealed.GetBuffer());
    const bool sent = ::write(fd, text.GetBuffer(), static_cast<size_t>(text.GetLength())) == text.GetLength();
    ::_exit(sent ? 0 : 3);
}

void AwaitStop(pid_t child)
{
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
}

} // namespace

TEST(SecretKeyFile, WriterKilledDuringTheKeyLeavesNoKeyOrTheOldOneWhole)
{
    ConfigTest::CTempHome home;
    const std::string key = home.KeyFile();
    const std::string folder = key.substr(0, key.rfind('/'));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);

    // Killed while it makes the first key: no key, only its temporary.
    pid_t child = StoppedKeyWriter(key, fds[1]);
    ASSERT_GT(child, 0);
    AwaitStop(child);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(std::filesystem::exists(key));
    EXPECT_EQ(Temporaries(folder), 1);

    // The next start makes a whole key, private, and takes away what the killed writer left.
    Config::CSecretBox first(key);
    Utils::CStringW sealed;
    ASSERT_TRUE(first.Seal(L"secret", L"label", sealed));
    struct stat info {};
    ASSERT_EQ(::stat(key.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(Temporaries(folder), 0);
    const std::string old = ConfigTest::ReadAll(key);

    // A writer that found no key is stopped; meanwhile another process makes one. Killed, it
    // leaves that key whole; let go on, it keeps that key instead of its own and seals under it.
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "let go on");
        ASSERT_TRUE(std::filesystem::remove(key));
        child = StoppedKeyWriter(key, fds[1]);
        ASSERT_GT(child, 0);
        AwaitStop(child);
        Config::CSecretBox other(key);
        Utils::CStringW otherSealed;
        ASSERT_TRUE(other.Seal(L"other", L"label", otherSealed));
        const std::string made = ConfigTest::ReadAll(key);
        ASSERT_EQ(made.size(), 32u);
        EXPECT_NE(made, old);
        int status = 0;
        if (kill) {
            ASSERT_EQ(::kill(child, SIGKILL), 0);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
        } else {
            ASSERT_EQ(::kill(child, SIGCONT), 0);
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            ASSERT_EQ(WEXITSTATUS(status), 0);
            char text[512];
            const ssize_t n = ::read(fds[0], text, sizeof text);
            ASSERT_GT(n, 0);
            Utils::CStringW plain;
            ASSERT_TRUE(other.Open(Utils::UTF8ToUnicode(std::string(text, static_cast<size_t>(n)).c_str()), L"label",
                                   plain));
            EXPECT_EQ(std::wstring(plain.GetBuffer()), L"secret");
        }
        EXPECT_EQ(ConfigTest::ReadAll(key), made);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
