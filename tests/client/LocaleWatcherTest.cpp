// The locale watch without a system bus: the user's locale file written, replaced and removed is
// heard through its folder's inotify descriptor and posted on the main thread once per new name; a
// name still on its way when the watch ends is dropped. The file and variable values as it reads
// them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/LocaleWatcher.h"

namespace {

using namespace Client;

class LocaleWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orsavel-localewatch-XXXXXX";
        folder = ::mkdtemp(pattern);
        file = folder + "/locale.conf";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // Runs the loop until the notifications reach the count; the watch's thread posts them.
    bool Posted(size_t count)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            loop.runPending();
            if (names.size() >= count)
                return names.size() == count;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    void Write(const std::string& text)
    {
        // As an editor saves: a new file moved over the old one.
        std::ofstream(file + ".new") << text;
        std::filesystem::rename(file + ".new", file);
    }
    std::string folder, file;
    RunLoop loop;
    NotificationCenter center;
    std::vector<std::string> names;
    ObserverToken token{center, center.addObserver(kCurrentLocaleDidChange, [this](const Notification& n) {
                            auto it = n.userInfo.find("kLocale");
                            names.push_back(it == n.userInfo.end() ? "?" : std::any_cast<std::string>(it->second));
                        })};
};

TEST_F(LocaleWatch, TheUsersFileWithoutASystemBus)
{
    std::ofstream(file) << "LANG=en_US.UTF-8\n";
    LocaleWatcher watcher(loop, center, "en_US", {"unix:path=" + folder + "/no-bus", file});
    EXPECT_FALSE(watcher.watchesSystemBus());
    Write("LC_TIME=sv_SE.UTF-8\nLANG=en_US.UTF-8\n");
    ASSERT_TRUE(Posted(1));
    EXPECT_EQ(names.back(), "sv_SE");
    EXPECT_EQ(watcher.currentLocale(), "sv_SE");
    // The same name again, and a file of another name beside it: nothing.
    Write("# edited\nLC_TIME=sv_SE.UTF-8\n");
    std::ofstream(folder + "/other.conf") << "LANG=de_DE.UTF-8\n";
    Write("LC_TIME=fi_FI.UTF-8\n");
    ASSERT_TRUE(Posted(2));
    EXPECT_EQ(names, (std::vector<std::string>{"sv_SE", "fi_FI"}));
    // Gone (no system locale known), then naming none: the name stays until one is named again.
    std::filesystem::remove(file);
    Write("LANG=C\n");
    Write("LANG=it_IT.UTF-8\n");
    ASSERT_TRUE(Posted(3));
    EXPECT_EQ(names.back(), "it_IT");
}

// A name posted just before the watch ends is not delivered after it.
TEST_F(LocaleWatch, EndedWhileANameIsOnItsWay)
{
    for (int i = 0; i < 20; ++i) {
        auto watcher = std::make_unique<LocaleWatcher>(loop, center, "en_US", LocaleWatcher::Sources{"unix:path=/nonexistent", file});
        Write(i % 2 ? "LANG=nl_NL.UTF-8\n" : "LANG=pl_PL.UTF-8\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        watcher.reset();
        loop.runPending();
    }
    EXPECT_TRUE(names.empty());
}

TEST(LocaleNames, FilesAndAssignments)
{
    EXPECT_EQ(localeNameOf("de_DE.UTF-8@euro"), "de_DE");
    EXPECT_EQ(localeNameOf("C.UTF-8"), "");
    EXPECT_EQ(localeNameOf("POSIX"), "");
    EXPECT_EQ(LocaleWatcher::localeOf({"LANG=de_DE.UTF-8", "LC_TIME=sv_SE.UTF-8"}), "sv_SE");
    EXPECT_EQ(LocaleWatcher::localeOf({"LANG=C", "LC_TIME="}), "");
    EXPECT_EQ(LocaleWatcher::localeOf({"LANGUAGE=fr", "LANG=nb_NO.UTF-8"}), "nb_NO");
    char pattern[] = "/tmp/orsavel-localefile-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    std::ofstream(dir + "/a") << "  # comment\n\nLANG = 'pt_BR.UTF-8'\r\n=nothing\nLC_TIME\n";
    EXPECT_EQ(LocaleWatcher::readLocaleFile(dir + "/a"), (std::vector<std::string>{"LANG=pt_BR.UTF-8"}));
    std::ofstream(dir + "/big") << std::string(LocaleWatcher::kMaxFileSize + 1, '#');
    EXPECT_FALSE(LocaleWatcher::readLocaleFile(dir + "/big"));
    EXPECT_FALSE(LocaleWatcher::readLocaleFile(dir + "/none"));
    EXPECT_FALSE(LocaleWatcher::readLocaleFile(dir));
    std::filesystem::remove_all(dir);
}

} // namespace
