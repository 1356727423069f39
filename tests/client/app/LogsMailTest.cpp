// Send Logs against the real zip program and a fake mail program in a test folder on PATH: the
// subject, body and attachment it is given, the archive's mode and contents; a folder zip cannot
// pack shows "kMailFileNotCreated". The SIGABRT handler's line in a child that aborts.

#include "AppFixture.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Client/app/AbortHandler.h"
#include "Client/app/LogsMailComposer.h"
#include "Client/app/ProcessRunner.h"

namespace AppTest {
namespace {

class LogsMail : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        bin = dir / "bin";
        record = dir / "mail-args";
        // The fake mail program writes each argument on a line of its own.
        WriteFile(bin / "xdg-email", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() +
                                         "'\nexit ${FAKE_MAIL_EXIT:-0}\n");
        ::chmod((bin / "xdg-email").c_str(), 0755);
        oldPath = ::getenv("PATH");
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        WriteFile(dir / "logs/EndpointLog.txt", "a log line\n");
        WriteFile(dir / "logs/backup/old.txt", "older\n");
    }
    void TearDown() override
    {
        ::setenv("PATH", oldPath.c_str(), 1);
        ::unsetenv("FAKE_MAIL_EXIT");
        AppFixture::TearDown();
    }
    std::vector<std::string> MailArguments()
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(record));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l);
        return lines;
    }
    std::filesystem::path bin, record;
    std::string oldPath;
};

TEST_F(LogsMail, ArchiveAttachedWithSubjectAndBody)
{
    WJLogsMailComposer composer({(dir / "logs").string(), "1.2.3", &locator.localizer()});
    ASSERT_TRUE(composer.compose());
    const std::string archive = (dir / "logs" / kLogfileName).string();
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The archive holds the folder with relative paths, and not itself.
    const auto list = dir / "list";
    ASSERT_EQ(runProgram({"sh", "-c",
                          "python3 -c 'import sys, zipfile; print(*zipfile.ZipFile(sys.argv[1]).namelist(), sep=\"\\n\")' '" +
                              archive + "' > '" + list.string() + "'"}),
              0);
    const std::string names = ReadFile(list);
    EXPECT_NE(names.find("EndpointLog.txt"), std::string::npos) << names;
    EXPECT_NE(names.find("backup/old.txt"), std::string::npos) << names;
    EXPECT_EQ(names.find("logs.zip"), std::string::npos) << names;
    EXPECT_EQ(names.find(dir.string()), std::string::npos) << names;

    const auto args = MailArguments();
    const std::vector<std::string> expected = {"--utf8", "--subject", composer.subject(), "--body", composer.content(),
                                               "--attach", archive, composer.recipient()};
    EXPECT_EQ(args, expected);
    EXPECT_NE(composer.subject().find("1.2.3"), std::string::npos) << composer.subject();
}

TEST_F(LogsMail, WithoutAttachmentTheMailtoNamesTheArchive)
{
    ::setenv("FAKE_MAIL_EXIT", "3", 1); // the first hand-over fails, and so does the mailto
    WJLogsMailComposer composer({(dir / "logs").string(), "1.2.3", &locator.localizer()});
    EXPECT_FALSE(composer.compose());
    const auto args = MailArguments();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].rfind("mailto:", 0), 0u);
    EXPECT_NE(args[0].find(percentEscape((dir / "logs" / kLogfileName).string())), std::string::npos) << args[0];
    EXPECT_EQ(args[0].find(' '), std::string::npos);
}

TEST_F(LogsMail, SendLogsShowsWhyNothingWasSent)
{
    Start();
    agent->storedAccount = ValidAccount();
    center().post("kUserAgentDidInitialize");
    const Localizer& texts = locator.localizer();
    app->sendLogs(); // logging off
    ASSERT_FALSE(app->sheets().empty());
    EXPECT_EQ(app->sheets().back()->messageText(), texts.localizedString("kApplicationLoggingNotEnabled", Localizer::kMainTable));
    agent->loggingEnabled = true;
    // A log folder zip cannot pack (root writes into a read-only one, so it is not there at all).
    std::filesystem::remove_all(dir / "logs");
    app->sendLogs();
    EXPECT_EQ(app->sheets().back()->messageText(), texts.localizedString("kMailFileNotCreated", Localizer::kMainTable));
    EXPECT_TRUE(app->sheets().back()->isShown());
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(AbortHandler, WritesItsLineToTheLogAndStandardErrorThenAborts)
{
    const auto dir = TempDir();
    const std::string log = (dir / "log").string(), err = (dir / "err").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(e, STDERR_FILENO);
        Client::setAbortLogDescriptor(fd);
        Client::installAbortHandler();
        std::abort();
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
    EXPECT_EQ(ReadFile(log), Client::kAbortLine);
    EXPECT_NE(ReadFile(err).find(Client::kAbortLine), std::string::npos);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace AppTest
