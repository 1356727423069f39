// Send Logs against the real zip program and a fake mail program in a test folder on PATH: the
// subject, body and attachment it is given, the archive's mode and contents; what the user is told
// when the archive cannot be made (and why) and when no mail program takes the message (where the
// archive is, with its folder opened on request). The SIGABRT handler's line in a child that aborts.

#include "AppFixture.h"

#include <csignal>
#include <functional>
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
    ASSERT_TRUE(composer.compose().composed());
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
    const LogsMailOutcome outcome = composer.compose();
    EXPECT_EQ(outcome.kind, LogsMailOutcome::Kind::MailFailed);
    const auto args = MailArguments();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].rfind("mailto:", 0), 0u);
    EXPECT_NE(args[0].find(percentEscape((dir / "logs" / kLogfileName).string())), std::string::npos) << args[0];
    EXPECT_EQ(args[0].find(' '), std::string::npos);
}

// What failed is said: the archive with its reason, or the mail hand-off with where the archive lies.
TEST_F(LogsMail, TheFailureNamesWhatFailed)
{
    const std::string logs = (dir / "logs").string(), archive = logs + "/" + kLogfileName;
    // A PATH with zip alone: no mail program at all.
    const auto zipOnly = dir / "zip-only";
    std::filesystem::create_directories(zipOnly);
    std::filesystem::create_symlink(findOnPath("zip"), zipOnly / "zip");
    struct Case {
        const char* how;
        std::function<void()> arrange;
        LogsMailOutcome::Kind kind;
        std::string text;
    };
    const Case cases[] = {
        {"no mail program on PATH", [&] { ::setenv("PATH", zipOnly.c_str(), 1); }, LogsMailOutcome::Kind::MailFailed,
         "No mail program is set up; the archive is at " + archive},
        {"the mail program refuses both", [&] { ::setenv("FAKE_MAIL_EXIT", "3", 1); }, LogsMailOutcome::Kind::MailFailed,
         "No mail program is set up; the archive is at " + archive},
        {"no zip program", [&] { ::setenv("PATH", bin.c_str(), 1); }, LogsMailOutcome::Kind::ArchiveFailed,
         "The log archive could not be made: the zip program is not installed."},
        {"no log folder", [&] { std::filesystem::remove_all(logs); }, LogsMailOutcome::Kind::ArchiveFailed,
         "The log archive could not be made: the log folder " + logs + " cannot be read."},
        {"an empty log folder",
         [&] {
             std::filesystem::remove_all(logs);
             std::filesystem::create_directories(logs);
         },
         LogsMailOutcome::Kind::ArchiveFailed, "The log archive could not be made: the log folder holds no logs."},
        {"an archive zip cannot write over", [&] { std::filesystem::create_directories(archive); },
         LogsMailOutcome::Kind::ArchiveFailed, "The log archive could not be made: the zip program stopped with status 3."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
        ::unsetenv("FAKE_MAIL_EXIT");
        std::filesystem::remove_all(logs);
        WriteFile(dir / "logs/EndpointLog.txt", "a log line\n");
        c.arrange();
        WJLogsMailComposer composer({logs, "1.2.3", &locator.localizer()});
        const LogsMailOutcome outcome = composer.compose();
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.archive, archive);
        EXPECT_EQ(WJLogsMailComposer::failureText(outcome, locator.localizer()), c.text);
        // The archive is there for the user to attach exactly when the mail hand-off failed.
        EXPECT_EQ(std::filesystem::is_regular_file(archive), c.kind == LogsMailOutcome::Kind::MailFailed);
    }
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
    EXPECT_EQ(app->sheets().back()->messageText(),
              "The log archive could not be made: the log folder " + (dir / "logs").string() + " cannot be read.");
    EXPECT_TRUE(app->sheets().back()->isShown());
    EXPECT_EQ(app->sheets().back()->buttons().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(record));

    // The archive made, no mail program takes it: the sheet says where it lies and opens its folder.
    WriteFile(dir / "logs/EndpointLog.txt", "a log line\n");
    ::setenv("FAKE_MAIL_EXIT", "3", 1);
    const auto opened = dir / "opened";
    WriteFile(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + ".part' && mv '" + opened.string() +
                                    ".part' '" + opened.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    app->sendLogs();
    View::IAlert& sheet = *app->sheets().back();
    EXPECT_EQ(sheet.messageText(), "No mail program is set up; the archive is at " + (dir / "logs" / kLogfileName).string());
    ASSERT_EQ(sheet.buttons().size(), 2u);
    EXPECT_EQ(sheet.buttons()[1]->title(), "Open Folder");
    sheet.buttons()[1]->click();
    EXPECT_FALSE(sheet.isShown());
    // The file manager runs on its own; the test waits for what it was given.
    for (int i = 0; i < 3000 && !std::filesystem::exists(opened); ++i)
        ::usleep(10'000);
    EXPECT_EQ(ReadFile(opened), (dir / "logs").string() + "\n");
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
