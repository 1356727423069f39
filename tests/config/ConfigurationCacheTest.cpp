// The cache file: what it writes reads back the same whatever the values hold, secrets are sealed
// at rest, damaged files are kept aside, and a writer killed mid-save never costs the old file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ConfigTestSupport.h"
#include "core/TextConversion.h"
#include "core/File.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationCache.h"

using Msg::CConfigData;
using Config::CConfigurationCache;
using ConfigTest::CTempHome;
using ConfigTest::ReadAll;
using ConfigTest::Record;

namespace {

// Each test gets private folders and one prepared cache over them. A restart is played by
// preparing a second cache on the same folder and calling Read, so what it sees has gone through
// the file and not through memory.
class ConfigurationCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CTempHome makes just the root folder. Without this line WriteFile could not create the
        // file, and the two directory listings below would throw.
        std::filesystem::create_directories(home.DataFolder());
        Prepare(cache);
    }
    // The path, the key file and the secure names belong to one cache object, so each new one must
    // pass through here before Read or Save. A different key file plays another installation, and
    // the names listed decide which values are sealed.
    void Prepare(CConfigurationCache& c, const std::string& keyFile = "")
    {
        c.SetStoragePath(Utils::UTF8ToUnicode(home.DataFolder().c_str()));
        c.SetKeyFile(Utils::UTF8ToUnicode((keyFile.empty() ? home.KeyFile() : keyFile).c_str()));
        c.SetSecureNames({L"SipUserPassword", L"SIP_USER_PASSWORD"});
    }
    // Puts bytes in place without the cache's own save, for damaged or old files. Binary mode
    // keeps the text exactly as given, CR LF included.
    void WriteFile(const std::string& text)
    {
        std::ofstream out(home.CacheFile(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    // Temporary files of saves beside the cache file.
    std::vector<std::string> Temporaries()
    {
        // rfind with position 0 can match only at the start of the name, which makes it a prefix
        // test that does not scan the rest.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.DataFolder()))
            if (entry.path().filename().string().rfind("configcache.xml.tmp.", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }
    std::vector<std::string> DamagedCopies()
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.DataFolder()))
            if (entry.path().filename().string().rfind("configcache.xml.damaged-", 0) == 0)
                names.push_back(entry.path().string());
        return names;
    }
    // ScrambleString changes its argument in place, so it works on a copy. The result is UTF-8
    // because it is searched for in, or written into, the raw bytes of the file.
    static std::string Scrambled(const wchar_t* plain)
    {
        Utils::CStringW value = plain;
        Config::ScrambleString(value);
        return static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(value)));
    }

    // Declared before the cache, so it is built first and destroyed last; the folder is removed
    // after the cache object is gone.
    CTempHome home;
    CConfigurationCache cache;
};

// Ends just inside the opening quote of the namespace, so tests that build a file append their own
// namespace and the closing quote. Read accepts "urn:x" there.
const char* const kRoot = "<ConfigCache xmlns=\"";

} // namespace

TEST_F(ConfigurationCache, HostileValuesRoundTrip)
{
    std::wstring big(100 * 1024, L'x');
    // 97 leaves remainder 1 when divided by 8, so the steps go through the eight special
    // characters in turn: position 0 gets '<', 97 gets '>', 194 gets '&'. They are spread over the
    // whole 100 KiB.
    for (size_t i = 0; i < big.size(); i += 97)
        big[i] = L"<>&\"'\r\n\t"[i % 8];
    // The values hold closing tags, text that already looks like an entity, bare CR and CR LF. An
    // XML parser turns unescaped CR LF into LF, and "&amp;" must come back as those five
    // characters, so the comparison with the original fails if any escaping step is left out.
    Msg::CConfigData data = Record({{L"SipDomain", L"a</value><value>b"},
                               {L"UserDisplayName", L"\"quoted\" 'single' & <b>markup</b> &amp; &#60;"},
                               {L"DateFormat", L"line one\r\nline two\nthree\r"},
                               {L"Favorites", L"</parameter></data></source><source><name>evil</name>"},
                               {L"EmergencyPhoneNumber", L""},
                               {L"UserPreferredRingerDeviceName", L"Gerät \u00e9\u4e2d\U0001F600"},
                               {L"KelvaneSearchDirectory", big.c_str()}},
                              L"v<1>&2");
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", data), 0);
    ASSERT_EQ(cache.SetCachedParameters(L"odd & <name>", Record({{L"X", L"y"}})), 0);
    ASSERT_EQ(cache.Save(), 0);

    CConfigurationCache again;
    Prepare(again);
    ASSERT_EQ(again.Read(), 0);
    EXPECT_TRUE(DamagedCopies().empty());
    Msg::CConfigData back;
    ASSERT_EQ(again.GetCachedParameters(L"rdx", back), 0);
    EXPECT_TRUE(back == data);
    Utils::CStringW odd = L"odd & <name>";
    // Index 1 is the second source stored. The missing "evil" shows that the markup inside the
    // Favorites value was read as text and did not open a source of its own.
    EXPECT_EQ(again.FindSource(odd), 1);
    Utils::CStringW evil = L"evil";
    EXPECT_EQ(again.FindSource(evil), -1);

    // What we write is well-formed XML for a real parser too.
    if (::system("command -v xmllint >/dev/null 2>&1") == 0) {
        // Runs only where xmllint is installed; elsewhere this check is skipped without failing.
        // An exit status of 0 means the parser took the file.
        std::string command = "xmllint --noout '" + home.CacheFile() + "' 2>/dev/null";
        EXPECT_EQ(::system(command.c_str()), 0);
    }
}

TEST_F(ConfigurationCache, FileLayoutAndBookkeeping)
{
    ASSERT_EQ(cache.Read(), 0); // no file yet
    Msg::CConfigData data;
    // Two different refusals: 7 for a source the cache does not hold, 12 for an empty source name.
    // Neither marks the cache as changed, as the check below shows.
    EXPECT_EQ(cache.GetCachedParameters(L"rdx", data), 7);
    EXPECT_EQ(cache.GetCachedParameters(L"", data), 12);
    EXPECT_EQ(cache.SetCachedParameters(L"", data), 12);
    EXPECT_FALSE(cache.IsSaveNeeded());

    ASSERT_EQ(cache.SetCachedParameters(L"rdx", Record({{L"SipDomain", L"x.test"}, {L"Empty", L""}})), 0);
    EXPECT_TRUE(cache.IsSaveNeeded());
    ASSERT_EQ(cache.Save(), 0);
    EXPECT_FALSE(cache.IsSaveNeeded());
    const std::string text = ReadAll(home.CacheFile());
    EXPECT_EQ(text.rfind(kRoot, 0), 0u);
    // The line ends and tabs are part of the expected text, so a change in the writer's layout
    // fails here even if the file would still read back.
    EXPECT_NE(text.find("\">\r\n<source>\r\n<name>rdx</name>\r\n<data>\r\n\t<version>1</version>\r\n"
                        "\t<parameter>\r\n\t\t<name>SipDomain</name>\r\n\t\t<value>x.test</value>\r\n\t</parameter>\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("</data>\r\n</source>\r\n</ConfigCache>"), std::string::npos);
    // The closing tag is 14 characters long, so this also shows that nothing follows it, not even
    // a line end.
    EXPECT_EQ(text.substr(text.size() - 14), "</ConfigCache>");

    // The same record again needs no save; one changed value does.
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", Record({{L"SipDomain", L"x.test"}, {L"Empty", L""}})), 0);
    // Storing compares contents: a new record object with equal items does not ask for a save.
    EXPECT_FALSE(cache.IsSaveNeeded());
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", Record({{L"SipDomain", L"y.test"}, {L"Empty", L""}})), 0);
    EXPECT_TRUE(cache.IsSaveNeeded());

    cache.Clear();
    ASSERT_EQ(cache.Save(), 0);
    const std::string empty = ReadAll(home.CacheFile());
    // Everything from the first line end on must be the closing tag, so saving a cleared cache
    // writes a root with no sources and does not keep the old ones.
    EXPECT_EQ(empty.substr(empty.find("\r\n")), "\r\n</ConfigCache>");

    // Private folder and file.
    struct stat info;
    ASSERT_EQ(::stat(home.CacheFile().c_str(), &info), 0);
    // The mask takes off the file type bits that st_mode also holds. 0600 leaves reading and
    // writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigurationCache, SecretsAreSealedAtRest)
{
    const std::string plainSecret = "Pa55-word-in-cache";
    Utils::CStringW scrambled = Utils::UTF8ToUnicode(plainSecret.c_str());
    Config::ScrambleString(scrambled);
    // One name is on the secure list and one is not, so a single save shows both treatments: the
    // first value sealed, the second left readable.
    Msg::CConfigData data = Record({{L"SipUserPassword", scrambled}, {L"SipDomain", L"open.test"}});
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", data), 0);
    ASSERT_EQ(cache.Save(), 0);

    const std::string text = ReadAll(home.CacheFile());
    EXPECT_EQ(text.find(plainSecret), std::string::npos);
    // Scrambling does not count as protection at rest: neither the plain text nor its scrambled
    // form may be found in the file.
    EXPECT_EQ(text.find(Scrambled(L"Pa55-word-in-cache")), std::string::npos);
    EXPECT_NE(text.find("<value sealed=\"1\">"), std::string::npos);
    EXPECT_NE(text.find("open.test"), std::string::npos);
    struct stat info;
    // The test itself never creates the key file or its folder, so both exist here because sealing
    // a value made them.
    ASSERT_EQ(::stat(home.KeyFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((home.root + "/config/orsavel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Read back as the adaptors deliver secure values: sealed, opening to the same secret.
    CConfigurationCache same;
    Prepare(same);
    ASSERT_EQ(same.Read(), 0);
    Msg::CConfigData back;
    ASSERT_EQ(same.GetCachedParameters(L"rdx", back), 0);
    ASSERT_EQ(back.parameter.GetSize(), 2u);
    // A copy, because OpenSecureValue replaces the sealed text with the plain one in place. In the
    // record the value stays sealed, marked by its prefix.
    Utils::CStringW opened = back.parameter[0].value;
    EXPECT_TRUE(opened.BeginsWith(L"sealed:"));
    ASSERT_TRUE(Config::OpenSecureValue(opened));
    EXPECT_EQ(std::wstring(opened), L"Pa55-word-in-cache");
    EXPECT_TRUE(back.parameter[1] == data.parameter[1]);

    // Under another installation's key, or altered, the sealed value is dropped, not guessed.
    CConfigurationCache other;
    // Losing the key costs just the sealed values: Read still returns 0, and of the two parameters
    // the open one remains.
    Prepare(other, home.root + "/other.key");
    ASSERT_EQ(other.Read(), 0);
    ASSERT_EQ(other.GetCachedParameters(L"rdx", back), 0);
    ASSERT_EQ(back.parameter.GetSize(), 1u);
    EXPECT_EQ(std::wstring(back.parameter[0].name), L"SipDomain");

    std::string altered = text;
    // The tag is 18 characters long, so adding 20 lands on the third character of the sealed text.
    // Writing 'B' over an 'A' and 'A' over anything else makes sure that the character really
    // changes.
    size_t at = altered.find("<value sealed=\"1\">") + 20;
    altered[at] = altered[at] == 'A' ? 'B' : 'A';
    WriteFile(altered);
    CConfigurationCache tampered;
    Prepare(tampered);
    ASSERT_EQ(tampered.Read(), 0);
    ASSERT_EQ(tampered.GetCachedParameters(L"rdx", back), 0);
    EXPECT_EQ(back.parameter.GetSize(), 1u);
}

TEST_F(ConfigurationCache, OldScrambledSecretIsReadOnceAndRewrittenSealed)
{
    const std::string scrambled = Scrambled(L"legacy-secret-99");
    WriteFile(std::string(kRoot) + "urn:x\">\r\n<source>\r\n<name>rdx</name>\r\n<data>\r\n\t<version>3</version>\r\n"
              "\t<parameter>\r\n\t\t<name>SipUserPassword</name>\r\n\t\t<value>" + scrambled +
              "</value>\r\n\t</parameter>\r\n</data>\r\n</source>\r\n</ConfigCache>");
    ASSERT_EQ(cache.Read(), 0);
    Msg::CConfigData back;
    ASSERT_EQ(cache.GetCachedParameters(L"rdx", back), 0);
    ASSERT_EQ(back.parameter.GetSize(), 1u);
    // In memory the value stays in its scrambled form; it is the file that changes.
    EXPECT_EQ(static_cast<const char*>(Utils::UnicodeToUTF8(static_cast<const wchar_t*>(back.parameter[0].value))), scrambled);
    // No Save was called in between, so Read itself replaced the scrambled value on disk. Without
    // that, the weakly hidden text would stay in the file until some later save.
    const std::string text = ReadAll(home.CacheFile());
    EXPECT_EQ(text.find(scrambled), std::string::npos);
    EXPECT_NE(text.find("<value sealed=\"1\">"), std::string::npos);
}

TEST_F(ConfigurationCache, DamagedFileIsKeptAsideAndDefaultsUsed)
{
    // The closing root tag is left off so that each damaged case can add its own ending. The same
    // text with the tag is the intact file at the end.
    const std::string good = std::string(kRoot) +
                             "urn:x\">\r\n<source>\r\n<name>a</name>\r\n<data>\r\n\t<version>1</version>\r\n"
                             "\t<parameter>\r\n\t\t<name>SipDomain</name>\r\n\t\t<value>x</value>\r\n\t</parameter>\r\n"
                             "</data>\r\n</source>\r\n";
    const std::string damaged[] = {
        "",
        "\x01\x02 not xml at all",
        good + "<source>\r\n<name>b</name>\r\n<data>\r\n\t<parameter>",                   // cut off
        good + "<source>\r\n<name>b</name>\r\n<data>\r\n</data>\r\n</source>\r\n</ConfigCache>", // no version
        // Not UTF-8: an encoded lone surrogate, a Latin-1 byte, a sequence cut short. Never read
        // one character per byte (and then saved so for good).
        good + "<!-- \xED\xA0\x80 --></ConfigCache>",
        good + "<!-- caf\xE9 --></ConfigCache>",
        good + "<!-- \xE4\xB8 --></ConfigCache>",
    };
    int round = 0;
    for (const std::string& text : damaged) {
        WriteFile(text);
        CConfigurationCache c;
        Prepare(c);
        // Damage is not an error to the caller: Read returns 0 and the cache is simply empty.
        // Source a is whole and stands before the damage in most of these files, yet it is not
        // found, so a file is taken entirely or not at all.
        EXPECT_EQ(c.Read(), 0) << round;
        Msg::CConfigData data;
        EXPECT_EQ(c.GetCachedParameters(L"a", data), 7) << round;
        EXPECT_FALSE(std::filesystem::exists(home.CacheFile())) << round;
        auto copies = DamagedCopies();
        ASSERT_EQ(copies.size(), 1u) << round;
        // The copy must hold the original bytes, so that nothing of the damaged file is lost.
        EXPECT_EQ(ReadAll(copies[0]), text) << round;
        // Removed so that the count of one copy holds again in the next round.
        std::filesystem::remove(copies[0]);
        ++round;
    }
    // The intact file reads.
    WriteFile(good + "</ConfigCache>");
    ASSERT_EQ(cache.Read(), 0);
    Msg::CConfigData data;
    EXPECT_EQ(cache.GetCachedParameters(L"a", data), 0);
    EXPECT_TRUE(DamagedCopies().empty());
}

TEST_F(ConfigurationCache, WriterKilledMidSaveLeavesPreviousFile)
{
    // Two large records that the child saves by turns; whatever moment it dies in, the file on
    // disk must be one of them, whole.
    std::wstring big(400 * 1024, L'a');
    const Msg::CConfigData first = Record({{L"SipDomain", big.c_str()}}, L"first");
    // The records differ in letter, length and version, so a file mixed from both could not
    // compare equal to either.
    std::wstring other(500 * 1024, L'b');
    const Msg::CConfigData second = Record({{L"SipDomain", other.c_str()}}, L"second");
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", first), 0);
    ASSERT_EQ(cache.Save(), 0);

    for (int round = 0; round < 4; ++round) {
        // The child works on its own copy of the cache object but on the same folder. The hook it
        // sets exists in the child alone, so the parent's saves below run through.
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child stops itself half-way through writing; the parent then kills it.
            Utils::SetAtomicWriteHook([] { ::raise(SIGSTOP); });
            cache.SetCachedParameters(L"rdx", round % 2 == 0 ? second : first);
            // The hook stops the process inside this call. Should Save return all the same, _exit
            // ends the child without running destructors, which would delete the folder the parent
            // is still using, and the WIFSTOPPED check then fails.
            cache.Save();
            ::_exit(0);
        }
        int status = 0;
        // WUNTRACED makes waitpid return when the child stops, not just when it ends; without it
        // the parent would wait forever.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << round;
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        // Collects the dead child before the cache is read. Until then its process id still
        // exists, and the cleanup in Read spares the temporaries of writers that are still
        // running.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        // One temporary shows that the kill landed in the middle of a write, so the round tests
        // what it is meant to.
        ASSERT_EQ(Temporaries().size(), 1u) << round;
        CConfigurationCache reader;
        Prepare(reader);
        ASSERT_EQ(reader.Read(), 0);
        EXPECT_TRUE(DamagedCopies().empty()) << round;
        // The next start removed what the killed writer left.
        EXPECT_TRUE(Temporaries().empty()) << round;
        Msg::CConfigData back;
        ASSERT_EQ(reader.GetCachedParameters(L"rdx", back), 0) << round;
        // In round 0 the file holds first and the child dies writing second, so first must come
        // back. The save that closes the round then stores second, which is what round 1 has to
        // find.
        EXPECT_TRUE(back == (round % 2 == 0 ? first : second)) << round;
        // A completed save after the crash still works.
        CConfigurationCache writer;
        Prepare(writer);
        ASSERT_EQ(writer.Read(), 0);
        ASSERT_EQ(writer.SetCachedParameters(L"rdx", round % 2 == 0 ? second : first), 0);
        ASSERT_EQ(writer.Save(), 0);
    }
}

TEST_F(ConfigurationCache, WriterKilledAtAnyMomentLeavesNoTemporaryAfterTheNextStart)
{
    std::wstring big(300 * 1024, L'\u00e9');
    const Msg::CConfigData first = Record({{L"SipDomain", big.c_str()}}, L"first");
    const Msg::CConfigData second = Record({{L"SipDomain", L"short"}}, L"second");
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", first), 0);
    ASSERT_EQ(cache.Save(), 0);
    for (int round = 0; round < 12; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Saves by turns until killed.
            for (int i = 0;; ++i) {
                // The records alternate so that each turn changes the contents and gives Save
                // something to write.
                cache.SetCachedParameters(L"rdx", i % 2 == 0 ? second : first);
                cache.Save();
            }
        }
        // The delay grows from 20 ms to 97 ms over the twelve rounds, so the kills fall at
        // different points of the saving loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        CConfigurationCache reader;
        Prepare(reader);
        ASSERT_EQ(reader.Read(), 0);
        EXPECT_TRUE(Temporaries().empty()) << round;
        EXPECT_TRUE(DamagedCopies().empty()) << round;
        Msg::CConfigData back;
        ASSERT_EQ(reader.GetCachedParameters(L"rdx", back), 0) << round;
        // The moment of the kill is not known, so either record is right, as long as it is whole.
        EXPECT_TRUE(back == first || back == second) << round;
    }
    // (A kill that lands inside the write itself is made certain by the test above.)

    // A temporary of a writer still running is left alone.
    const std::string live = home.CacheFile() + ".tmp." + std::to_string(::getppid()) + ".AbC123";
    std::ofstream(live) << "half";
    CConfigurationCache reader;
    Prepare(reader);
    ASSERT_EQ(reader.Read(), 0);
    EXPECT_TRUE(std::filesystem::exists(live));
    // Read left it in place, so the test has to delete it itself.
    std::filesystem::remove(live);
}

TEST_F(ConfigurationCache, LoneSurrogateIsStoredAsReplacementAndSparesTheOtherValues)
{
    const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    const wchar_t low[] = {static_cast<wchar_t>(0xDC01), 0};
    const wchar_t tooHigh[] = {L'x', static_cast<wchar_t>(0x110000), 0};
    const wchar_t* const other = L"Gr\u00fc\u00dfe \u4e2d\u6587 \U0001F600";
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", Record({{L"UserDisplayName", lone},
                                                        {L"UserPreferredRingerDeviceName", other},
                                                        {L"SipDomain", low},
                                                        {L"DateFormat", tooHigh}},
                                                       L"1")),
              0);
    // Held as it will read back.
    Msg::CConfigData held;
    ASSERT_EQ(cache.GetCachedParameters(L"rdx", held), 0);
    // The replacement happens when the record is stored, not when it is saved. If it waited for
    // the save, the comparison of back with held further down would fail.
    EXPECT_TRUE(held.parameter[0].value == L"a\uFFFDb");
    ASSERT_EQ(cache.Save(), 0);

    CConfigurationCache again;
    Prepare(again);
    ASSERT_EQ(again.Read(), 0);
    EXPECT_TRUE(DamagedCopies().empty());
    Msg::CConfigData back;
    ASSERT_EQ(again.GetCachedParameters(L"rdx", back), 0);
    ASSERT_EQ(back.parameter.GetSize(), 4u);
    EXPECT_TRUE(back.parameter[0].value == L"a\uFFFDb");
    EXPECT_TRUE(back.parameter[1].value == other);
    EXPECT_TRUE(back.parameter[2].value == L"\uFFFD");
    EXPECT_TRUE(back.parameter[3].value == L"x\uFFFD");
    EXPECT_TRUE(back == held);
    // Saved again, still intact.
    ASSERT_EQ(again.SetCachedParameters(L"more", Record({{L"SipDomain", L"\u00e9"}})), 0);
    ASSERT_EQ(again.Save(), 0);
    CConfigurationCache third;
    Prepare(third);
    ASSERT_EQ(third.Read(), 0);
    ASSERT_EQ(third.GetCachedParameters(L"rdx", back), 0);
    EXPECT_TRUE(back.parameter[1].value == other);
}

TEST_F(ConfigurationCache, SaveRefusesWhatReadWouldRefuseAndKeepsTheOldFile)
{
    constexpr size_t kLimit = 256 * 1024;
    // The limit belongs to one cache object and Prepare does not set it, so each cache in this
    // test needs its own call.
    cache.SetMaxFileBytes(kLimit);
    const Msg::CConfigData small = Record({{L"SipDomain", L"kept.example"}}, L"1");
    ASSERT_EQ(cache.SetCachedParameters(L"rdx", small), 0);
    ASSERT_EQ(cache.Save(), 0);
    const std::string before = ReadAll(home.CacheFile());

    // This value alone has as many characters as the file may have bytes, so with the markup
    // around it the file is sure to be too large.
    std::wstring huge(kLimit, L'z');
    ASSERT_EQ(cache.SetCachedParameters(L"other", Record({{L"Favorites", huge.c_str()}})), 0);
    EXPECT_EQ(cache.Save(), 1);
    EXPECT_EQ(ReadAll(home.CacheFile()), before);
    EXPECT_TRUE(Temporaries().empty());
    // The refused save leaves the change pending, so the cache does not claim that the new source
    // is on disk.
    EXPECT_TRUE(cache.IsSaveNeeded());

    // The next start has the source of the last good save.
    CConfigurationCache again;
    Prepare(again);
    again.SetMaxFileBytes(kLimit);
    ASSERT_EQ(again.Read(), 0);
    Msg::CConfigData back;
    ASSERT_EQ(again.GetCachedParameters(L"rdx", back), 0);
    EXPECT_TRUE(back == small);

    // A file above the limit (written by an older build) is set aside, not read and not saved over.
    WriteFile(std::string(kRoot) + std::string(kLimit, ' ') + "</ConfigCache>");
    CConfigurationCache third;
    Prepare(third);
    third.SetMaxFileBytes(kLimit);
    // Unlike a damaged file, which gives 0, one that is too large gives 1. It is moved aside in
    // the same way, so a later save cannot overwrite it.
    EXPECT_EQ(third.Read(), 1);
    EXPECT_FALSE(std::filesystem::exists(home.CacheFile()));
    EXPECT_EQ(DamagedCopies().size(), 1u);
}
