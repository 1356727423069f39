// The programs' command lines, as a user or a desktop meets them: --help and --version answer
// without a window, a bus or a file in the home; an unknown option is refused with the usage; every
// option of the help is in the manual page.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "../dialer/peers/SpawnWithEnvironment.h"

namespace fs = std::filesystem;

namespace {

// A path that cannot be opened gives an empty string rather than an error, so a caller that needs
// the file has to check for empty text, as the manual page check does.
std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What one finished run left behind: the status from WaitExit and the text of both output streams.
struct Outcome {
    int status;
    std::string out, err;
};

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters in place, so this has to be a
        // writable array and not a pointer to a literal.
        char folder[] = "/tmp/orsavel-cmdline-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        // The name "no-bus" is not created here, so the bus address given in Start leads to no
        // socket.
        fs::create_directory(dir / "home");
    }
    void TearDown() override { fs::remove_all(dir); }

    // In an empty home with no display and a session bus that is not there: a program that
    // opened a window or the bus would fail or keep running.
    Outcome Start(const std::vector<std::string>& argv)
    {
        const fs::path home = dir / "home";
        // The XDG variables are set along with HOME because, where present, they override the
        // folders derived from it. A value leading elsewhere would let a program write files that
        // HomeIsEmpty does not see.
        const Environment env{{"HOME", home.string()},
                              {"XDG_CONFIG_HOME", (home / ".config").string()},
                              {"XDG_DATA_HOME", (home / ".local/share").string()},
                              {"XDG_CACHE_HOME", (home / ".cache").string()},
                              {"XDG_STATE_HOME", (home / ".local/state").string()},
                              {"DISPLAY", std::nullopt},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"QT_QPA_PLATFORM", std::nullopt},
                              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string()}};
        // The two output files lie beside "home", not in it, so capturing the output does not
        // disturb HomeIsEmpty. Later runs in the same test use the same two names.
        const pid_t pid = SpawnWithEnvironment(argv, env, (dir / "out").string(), (dir / "err").string());
        std::string why;
        // The wait has to come before the files are read, as their text is complete only once the
        // program has ended. Anything put into why is appended to err, where it also fails a check
        // for empty error output.
        const int status = WaitExit(pid, 30, &why);
        return {status, ReadFile(dir / "out"), ReadFile(dir / "err") + why};
    }
    // Any entry counts, even an empty ".config" folder. The runs of a test share one home, so a
    // single check at the end covers them all.
    bool HomeIsEmpty() const { return fs::is_empty(dir / "home"); }

    fs::path dir;
};

struct Program {
    const char* name;
    const char* path;
    const char* manualPage;
};
// The refusal cases pick these entries by index, so their order matters.
const Program kPrograms[] = {
    {"orsavel", ORSAVEL_APP_PATH, ORSAVEL_SOURCE_DIR "/Client/resources/orsavel.1"},
    {"orsavel-dial", ORSAVEL_DIAL_PATH, ORSAVEL_SOURCE_DIR "/Dialer/resources/orsavel-dial.1"},
};

TEST_F(CommandLine, HelpAndVersionAnswerWithoutAWindowOrAFileInTheHome)
{
    for (const Program& p : kPrograms) {
        Outcome help = Start({p.path, "--help"});
        EXPECT_EQ(help.status, 0) << p.name << help.err;
        // rfind with position 0 can match only at the very start, which makes it a test for a
        // prefix. The blank after the name keeps "orsavel" from accepting the usage of
        // "orsavel-dial".
        EXPECT_EQ(help.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << p.name << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "") << p.name;

        Outcome version = Start({p.path, "--version"});
        EXPECT_EQ(version.status, 0) << p.name << version.err;
        EXPECT_EQ(version.out, std::string(p.name) + " " + ORSAVEL_VERSION + "\n");
        EXPECT_EQ(version.err, "") << p.name;

        // Every option the help names is described in the manual page.
        const std::string page = ReadFile(p.manualPage);
        ASSERT_FALSE(page.empty()) << p.manualPage;
        // Takes a long option after exactly two blanks and stops at the first character that is
        // neither a small letter nor a hyphen: "  --dial=NUMBER" would give "--dial".
        const std::regex option(R"(^  (--[a-z-]+))");
        std::istringstream lines(help.out);
        int options = 0;
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, option))
                continue;
            ++options;
            // Manual page source writes a literal hyphen as a backslash and a hyphen, so
            // "--version" is looked up as "\-\-version".
            const std::string escaped = std::regex_replace(m[1].str(), std::regex("-"), "\\-");
            // An option without a value stands alone on a .B line; one with a value is followed by
            // a blank and its argument on a .BI line.
            const bool described = page.find("\n.B " + escaped + "\n") != std::string::npos ||
                                   page.find("\n.BI " + escaped + " ") != std::string::npos;
            EXPECT_TRUE(described) << p.name << ": " << m[1] << " is not in the page";
        }
        // Without this lower bound, a help text in another layout would match no line and the loop
        // would pass without checking anything.
        EXPECT_GE(options, 2) << p.name;
    }
    EXPECT_TRUE(HomeIsEmpty());
}

TEST_F(CommandLine, AnUnknownOptionOrArgumentIsRefusedWithTheUsage)
{
    const struct {
        const Program& program;
        std::vector<std::string> arguments;
    } cases[] = {
        {kPrograms[0], {"--no-such-option"}},
        {kPrograms[0], {"-h"}},
        {kPrograms[0], {"tel:123"}},
        {kPrograms[0], {"--dial", "123", "extra"}},
        {kPrograms[1], {"--no-such-option"}},
        {kPrograms[1], {}},
        {kPrograms[1], {"tel:1", "tel:2"}},
    };
    for (const auto& c : cases) {
        // The program's path takes the place of argument zero, so the case's own arguments start
        // at one. An empty list still gives a valid command line.
        std::vector<std::string> argv{c.program.path};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Outcome run = Start(argv);
        const std::string what = std::string(c.program.name) + " " + (c.arguments.empty() ? "" : c.arguments[0]);
        EXPECT_EQ(run.status, 2) << what << run.err;
        // Unlike --help, a refusal puts the usage on the error stream and leaves standard output
        // empty. The search accepts any position, so a message may stand before the usage.
        EXPECT_NE(run.err.find(std::string("Usage: ") + c.program.name + " "), std::string::npos) << what << run.err;
        EXPECT_EQ(run.out, "") << what;
    }
    EXPECT_TRUE(HomeIsEmpty());
}

} // namespace
