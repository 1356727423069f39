// The engine's file locations: folders below the configuration's paths, made with mode 0700 when
// first needed, no fall-back to the shared temporary folder, names that would climb out refused,
// and the caller-buffer copies.
#include "external/mediaengine_additions/SystemFilesManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using webrtc::SystemFilesManager;

namespace {

class SystemFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orsavel-files-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_root = pattern;
        SystemFilesManager::SetFolders(m_root + "/appdata", m_root + "/logs");
    }
    void TearDown() override
    {
        SystemFilesManager::SetFolders("", "");
        std::filesystem::remove_all(m_root);
    }
    static std::string Take(char* text)
    {
        const std::string copy = text ? text : "<none>";
        SystemFilesManager::ReleaseString(text);
        return copy;
    }
    std::string m_root;
};

} // namespace

TEST_F(SystemFiles, FoldersBelowTheConfigurationMadeWhenNeeded)
{
    EXPECT_EQ(m_root + "/logs/mediaengine/", Take(SystemFilesManager::GetOutputLogFolder()));
    EXPECT_EQ(m_root + "/appdata/media/", Take(SystemFilesManager::GetMediaFolder()));
    EXPECT_EQ(m_root + "/appdata/tmp/", Take(SystemFilesManager::GetTempFolder()));
    // nothing made by asking for the folders
    EXPECT_FALSE(SystemFilesManager::IsPathExists((m_root + "/logs").c_str()));
    EXPECT_EQ(m_root + "/logs/mediaengine/trace/a.txt", Take(SystemFilesManager::GetLogFile("trace/a.txt")));
    struct stat st{};
    ASSERT_EQ(0, stat((m_root + "/logs/mediaengine/trace").c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    EXPECT_FALSE(SystemFilesManager::IsFileExists((m_root + "/logs/mediaengine/trace/a.txt").c_str()));
    // names that climb out of the folder, and no name
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetOutputFile("../escape.txt")));
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetOutputFile("/etc/passwd")));
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetOutputFile(nullptr)));
    // without folders from the configuration there is none
    SystemFilesManager::SetFolders("", "");
    EXPECT_EQ("", Take(SystemFilesManager::GetOutputLogFolder()));
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetLogFile("x.txt")));
}

TEST_F(SystemFiles, CreateFilePathAndBufferCopies)
{
    const std::string file = m_root + "/home/Documents/a/b/c.txt";
    ASSERT_EQ(0, SystemFilesManager::CreateFilePath(file.c_str()));
    EXPECT_TRUE(SystemFilesManager::IsPathExists((m_root + "/home/Documents/a/b").c_str()));
    EXPECT_FALSE(std::filesystem::exists(file));
    // a component that is a file
    std::ofstream(m_root + "/plain").put('x');
    EXPECT_EQ(-1, SystemFilesManager::CreateFilePath((m_root + "/plain/x/y").c_str()));
    EXPECT_EQ(-1, SystemFilesManager::CreateFilePath(""));

    // The 30-character name below: a 10-byte buffer gets 9 characters and the terminator.
    const std::string path = Take(SystemFilesManager::GetOutputFile("n.txt"));
    char buffer[10];
    EXPECT_EQ(static_cast<int>(path.size() + 1), SystemFilesManager::GetOutputFile(buffer, sizeof buffer, "n.txt"));
    EXPECT_EQ(path.substr(0, 9), std::string(buffer));
    EXPECT_EQ(static_cast<int>(path.size() + 1), SystemFilesManager::GetOutputFile(nullptr, 0, "n.txt"));
    EXPECT_EQ(0, SystemFilesManager::GetMediaFile(buffer, sizeof buffer, "missing.wav"));
}

TEST_F(SystemFiles, MediaFilesNeverFromTheSharedTemporaryFolder)
{
    const std::string name = "orsavel-media-probe-" + std::to_string(getpid()) + ".wav";
    std::ofstream("/tmp/" + name).put('x');
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetMediaFile(name.c_str())));
    ASSERT_EQ(0, SystemFilesManager::CreateFilePath((m_root + "/appdata/tmp/" + name).c_str()));
    std::ofstream(m_root + "/appdata/tmp/" + name).put('x');
    EXPECT_EQ(m_root + "/appdata/tmp/" + name, Take(SystemFilesManager::GetMediaFile(name.c_str())));
    ASSERT_EQ(0, SystemFilesManager::CreateFilePath((m_root + "/appdata/media/" + name).c_str()));
    std::ofstream(m_root + "/appdata/media/" + name).put('x');
    EXPECT_EQ(m_root + "/appdata/media/" + name, Take(SystemFilesManager::GetMediaFile(name.c_str())));
    std::filesystem::remove("/tmp/" + name);

    EXPECT_EQ(-1, SystemFilesManager::SetEnvValue(nullptr, "x"));
    EXPECT_EQ(0, SystemFilesManager::SetEnvValue("ORSAVEL_FILES_TEST", "v"));
    EXPECT_EQ("v", Take(SystemFilesManager::GetEnvValue("ORSAVEL_FILES_TEST")));
    EXPECT_EQ(0, SystemFilesManager::SetEnvValue("ORSAVEL_FILES_TEST", nullptr));
    EXPECT_EQ("<none>", Take(SystemFilesManager::GetEnvValue("ORSAVEL_FILES_TEST")));
    EXPECT_GT(webrtc::TraceDump::GetMicrosecondNow(), 0);
}
