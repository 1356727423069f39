/*
 * Exercises CFile and CDir against real files in a temporary folder, checking return values, the
 * bytes and permission bits on disk, and the lines logged on failure. The fixture gives each test
 * a new folder, a known umask and a sink that captures log output. Contents are prepared and
 * checked mostly through the TestSupport helpers, so a mistake in CFile's writing cannot be hidden
 * by a matching one in its reading. Tests that look at log lines clear the sink first, because
 * earlier steps share it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCapture.h"
#include "TempFolder.h"
#include "core/Dir.h"
#include "core/File.h"

using Utils::CDir;
using Utils::CFile;
using Utils::CStringW;
using TestSupport::ModeOf;
using TestSupport::ReadAll;
using TestSupport::Wide;
using TestSupport::WriteAll;

namespace {

class FileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.Create("orsavel-file"));
        // Fixes the mask so that default modes can be predicted: 0666 becomes 0644 for files and
        // 0777 becomes 0755 for folders. The mask belongs to the whole process, so TearDown puts
        // the old one back.
        oldMask = umask(022);
    }
    void TearDown() override { umask(oldMask); }
    std::string Path(const std::string& name) const { return folder.Path(name); }

    TestSupport::TempFolder folder;
    mode_t oldMask = 0;
    TestSupport::CaptureSink sink;
    // Must stay declared after the sink: members are destroyed in reverse order, so the scope ends
    // while the sink it was given still exists.
    TestSupport::LoggerScope scope{sink};
};

} // namespace

TEST_F(FileTest, OpenFailuresAndTheirLogLines)
{
    CFile file;
    // Leaves a stream open so that the failing call below has something to close.
    ASSERT_EQ(0, file.Open(Wide(Path("a.txt")), Utils::eFILE_WRITE, Utils::eFILE_TEXT));
    EXPECT_TRUE(file.IsOpen());
    // An empty name closes the earlier stream, fails and logs nothing.
    sink.Clear();
    EXPECT_EQ(-1, file.Open(CStringW(), Utils::eFILE_READ, Utils::eFILE_BINARY));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(sink.Lines().empty());

    const std::string missing = Path("missing.txt");
    EXPECT_EQ(-1, file.Open(Wide(missing), Utils::eFILE_READ, Utils::eFILE_BINARY));
    // Widening byte by byte is right only while the temporary path is plain ASCII.
    EXPECT_TRUE(sink.Contains(L"Unable to open file '" + std::wstring(missing.begin(), missing.end()) +
                              L"' with permission 'rb'.\n"));
    ASSERT_EQ(1u, sink.Lines().size());
    // The same level and category that the file logger's tests see printed as ERR and CORE.
    EXPECT_EQ(3, sink.Lines()[0].level);
    EXPECT_EQ(12, sink.Lines()[0].category);
}

TEST_F(FileTest, ModesWriteUtf8AndReadBack)
{
    const std::string path = Path("modes.txt");
    WriteAll(path, "old content");
    CFile file;
    ASSERT_EQ(0, file.Open(Wide(path), Utils::eFILE_WRITE, Utils::eFILE_BINARY));
    // U+00E9 and U+20AC take two and three bytes in UTF-8.
    EXPECT_EQ(7, file.Write(CStringW(L"a\u00e9\u20ac\n")));
    // Positions and write results count bytes, not characters: 1 + 2 + 3 + 1 = 7 for four
    // characters.
    EXPECT_EQ(7, file.GetCurrentPosition());
    file.Close();
    EXPECT_EQ(std::string("a\xc3\xa9\xe2\x82\xac\n"), ReadAll(path));

    ASSERT_EQ(0, file.Open(Wide(path), Utils::eFILE_APPEND, Utils::eFILE_TEXT));
    const char more[] = "xyz";
    EXPECT_EQ(3, file.Write(more, 3));
    // The new bytes may still sit in the stream's buffer; once flushed, the size is 7 + 3 = 10.
    file.Flush();
    EXPECT_EQ(10, file.GetSize());
    file.Close();

    ASSERT_EQ(0, file.Open(Wide(path), Utils::eFILE_READ, Utils::eFILE_BINARY));
    EXPECT_EQ(CStringW(L"a\u00e9\u20ac\nxyz"), file.ToString());
    // ToString reads on from the current position and has just reached the end, so the next read
    // needs a rewind.
    EXPECT_TRUE(file.SeekToBeginning());
    char head[2] = {0};
    // Reads exactly the one-byte "a", so the rest starts on a character boundary and still decodes
    // as UTF-8.
    EXPECT_EQ(1, file.Read(head, 1));
    // After a partial read only the rest comes back.
    EXPECT_EQ(CStringW(L"\u00e9\u20ac\nxyz"), file.ToString());
    // Three back from the end of 10 bytes is position 7, where "xyz" begins.
    EXPECT_TRUE(file.Seek(-3, Utils::eFILE_END));
    EXPECT_EQ(7, file.GetCurrentPosition());

    // An object that was never opened reports failure from each of these calls.
    EXPECT_EQ(-1, CFile().Read(head, 1));
    EXPECT_EQ(-1, CFile().Write(CStringW(L"x")));
    EXPECT_EQ(-1, CFile().GetSize());
    EXPECT_FALSE(CFile().Seek(0, Utils::eFILE_BEGIN));
}

TEST_F(FileTest, ToStringStopsAtZeroByte)
{
    const std::string path = Path("zero.bin");
    // The explicit length keeps the bytes after the zero; without it the string would end at "abc"
    // and the test would prove nothing.
    WriteAll(path, std::string("abc\0def", 7));
    CFile file;
    ASSERT_EQ(0, file.Open(Wide(path), Utils::eFILE_READ, Utils::eFILE_BINARY));
    EXPECT_EQ(CStringW(L"abc"), file.ToString());
}

TEST_F(FileTest, PermissionsAreNarrowedForPrivateFiles)
{
    const std::string path = Path("private.txt");
    CFile file;
    ASSERT_EQ(0, file.Open(Wide(path), Utils::eFILE_WRITE, Utils::eFILE_TEXT, 0600));
    file.Close();
    EXPECT_EQ(0600u, ModeOf(path));

    const std::string wide = Path("wide.txt");
    WriteAll(wide, "x");
    chmod(wide.c_str(), 0644);
    // The file already exists with mode 0644, and a creation mode has no effect on an existing
    // file, so Open has to narrow it separately. Appending must also leave the "x" in place.
    ASSERT_EQ(0, file.Open(Wide(wide), Utils::eFILE_APPEND, Utils::eFILE_TEXT, 0600));
    file.Close();
    EXPECT_EQ(0600u, ModeOf(wide));
    EXPECT_EQ("x", ReadAll(wide));

    ASSERT_EQ(0, file.Open(Wide(Path("plain.txt")), Utils::eFILE_WRITE, Utils::eFILE_TEXT));
    file.Close();
    EXPECT_EQ(0644u, ModeOf(Path("plain.txt")));
}

TEST_F(FileTest, StaticHelpers)
{
    const std::string path = Path("info.txt");
    EXPECT_FALSE(CFile::Exists(Wide(path)));
    EXPECT_FALSE(CFile::Remove(Wide(path)));
    // A missing file is recognised by its unset modification time, since the call returns a
    // structure and no status.
    EXPECT_FALSE(CFile::GetFileInfo(Wide(path)).modificationTime.IsSet());
    EXPECT_FALSE(CFile::Exists(CStringW()));
    EXPECT_FALSE(CFile::Remove(CStringW()));

    WriteAll(path, "12345");
    EXPECT_TRUE(CFile::Exists(Wide(path)));
    const Utils::CFileInfo info = CFile::GetFileInfo(Wide(path));
    EXPECT_EQ(5u, info.size);
    // The minute of tolerance allows for a slow run or a small difference between file time and
    // system time.
    EXPECT_LE(std::labs(info.modificationTime.GetTime() - static_cast<long>(time(nullptr))), 60);
    EXPECT_TRUE(CFile::Remove(Wide(path)));
    EXPECT_FALSE(CFile::Exists(Wide(path)));
}

TEST_F(FileTest, Directories)
{
    const std::string sub = Path("sub");
    EXPECT_FALSE(CDir::Exists(Wide(sub)));
    EXPECT_TRUE(CDir::Create(Wide(sub)));
    EXPECT_EQ(0755u, ModeOf(sub));
    EXPECT_TRUE(CDir::Exists(Wide(sub)));

    EXPECT_TRUE(CDir::Create(Wide(Path("private")), 0700));
    EXPECT_EQ(0700u, ModeOf(Path("private")));

    // An existing entry and a missing parent both fail and log the name.
    sink.Clear();
    EXPECT_FALSE(CDir::Create(Wide(sub)));
    EXPECT_FALSE(CDir::Create(Wide(Path("no/such/parent"))));
    EXPECT_TRUE(sink.Contains(L"Failed to create directory '" + std::wstring(sub.begin(), sub.end()) + L"'.\n"));
    // One line for each of the two failures; the sink was cleared after the successful calls.
    EXPECT_EQ(2, sink.Count(L"Failed to create directory"));

    // A plain file counts as existing.
    WriteAll(Path("plain"), "x");
    EXPECT_TRUE(CDir::Exists(Wide(Path("plain"))));

    WriteAll(sub + "/inner", "x");
    // Only an empty folder can be removed, so the inner file has to go before the second attempt
    // succeeds.
    EXPECT_FALSE(CDir::Remove(Wide(sub)));
    EXPECT_TRUE(sink.Contains(L"Failed to remove directory '"));
    unlink((sub + "/inner").c_str());
    EXPECT_TRUE(CDir::Remove(Wide(sub)));
    EXPECT_FALSE(CDir::Exists(CStringW()));
    EXPECT_FALSE(CDir::Create(CStringW()));
}
