#include "core/FileLogger.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <climits>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/DateTime.h"
#include "core/Dir.h"
#include "core/Platform.h"
#include "core/StringA.h"
#include "core/TextConversion.h"
#include "core/support/WideChar.h"

namespace Utils {

const wchar_t* const CFileLogger::kEndpointLogName = L"EndpointLog.txt";

CFileLogger::CFileLogger() : m_nMaxSize(0), m_bKeepContent(false), m_nRotateAt(0), m_nPosition(0), m_nStampSecond(0) {}

CFileLogger::~CFileLogger() { CFileLogger::End(); }

namespace {

// Appends a name from the logger's tables (plain ASCII), right-aligned in `width` columns as
// "%10ls" aligns it; false when the buffer has no room.
bool AppendName(char* out, size_t size, size_t& at, const wchar_t* name, size_t width)
{
    size_t length = 0;
    while (name[length] != 0)
        ++length;
    const size_t pad = length < width ? width - length : 0;
    if (at + pad + length >= size)
        return false;
    for (size_t i = 0; i < pad; ++i)
        out[at++] = ' ';
    for (size_t i = 0; i < length; ++i)
        out[at++] = static_cast<char>(name[i]);
    return true;
}

bool AppendText(char* out, size_t size, size_t& at, const char* text)
{
    const size_t length = std::strlen(text);
    if (at + length >= size)
        return false;
    std::memcpy(out + at, text, length);
    at += length;
    return true;
}

// ":%03d" of the milliseconds, by hand for the usual 0 to 999.
bool AppendMillis(char* out, size_t size, size_t& at, int millis)
{
    char text[16];
    if (millis >= 0 && millis <= 999) {
        text[0] = ':';
        text[1] = static_cast<char>('0' + millis / 100);
        text[2] = static_cast<char>('0' + millis / 10 % 10);
        text[3] = static_cast<char>('0' + millis % 10);
        text[4] = 0;
    } else {
        std::snprintf(text, sizeof text, ":%03d", millis);
    }
    return AppendText(out, size, at, text);
}

const wchar_t* TableName(const wchar_t* const* table, int count, int index)
{
    return index >= 0 && index < count ? table[index] : L"";
}

} // namespace

bool CFileLogger::Trace(int category, const wchar_t* text, int level, const CDateTime* stamp)
{
    if (!m_File.IsOpen())
        return false;
    if (text == nullptr)
        text = L"";

    // The line goes out as UTF-8 bytes built on the stack, the prefix and the text one after the
    // other into the stream's buffer, and reaches the file with the one flush below.
    long long written = 0;
    if (stamp != nullptr) {
        // Many lines share a second: its text is formatted once.
        if (stamp->GetTime() != m_nStampSecond || m_strStampText.IsEmpty()) {
            m_strStampText = UnicodeToUTF8(stamp->Format(CStringW(L"%m/%d/%Y %H:%M:%S")).GetBuffer());
            m_nStampSecond = stamp->GetTime();
        }
        char prefix[192];
        size_t at = 0;
        bool fits = AppendText(prefix, sizeof prefix, at, "[") &&
                    AppendText(prefix, sizeof prefix, at, m_strStampText.IsEmpty() ? "" : m_strStampText.GetBuffer()) &&
                    AppendMillis(prefix, sizeof prefix, at, stamp->GetMillisecond()) &&
                    AppendText(prefix, sizeof prefix, at, "] ");
        fits = fits && AppendName(prefix, sizeof prefix, at,
                                  TableName(CLogger::m_LevelStrings, CLogger::kLevelCount, level), 0) &&
               AppendText(prefix, sizeof prefix, at, ": ");
        if (fits && category != 0)
            fits = AppendName(prefix, sizeof prefix, at,
                              TableName(CLogger::m_CategoryStrings, CLogger::kCategoryCount, category), 10) &&
                   AppendText(prefix, sizeof prefix, at, ": ");
        if (fits && at > 0) {
            const int count = m_File.Write(prefix, static_cast<int>(at));
            if (count > 0)
                written += count;
        }
    }
    written += WriteText(text);
    m_File.Flush();

    // The write position is counted rather than asked for: a file opened for appending would
    // cost a seek on every line.
    m_nPosition += written;
    const long long position = m_nPosition;
    if (position > m_nMaxSize && position > m_nRotateAt) {
        End();
        if (Backup()) {
            m_nRotateAt = 0;
        } else {
            // The content stays; try again once the file has grown by another limit.
            m_nRotateAt = position + m_nMaxSize;
        }
        Start();
    }
    return true;
}

long long CFileLogger::WriteText(const wchar_t* text)
{
    size_t length = 0;
    bool ascii = true;
    for (; text[length] != 0; ++length)
        ascii = ascii && static_cast<unsigned long>(text[length]) < 0x80;
    if (!ascii) {
        const CStringA utf8 = UnicodeToUTF8(text);
        const int count = utf8.GetLength() > 0 ? m_File.Write(utf8.GetBuffer(), utf8.GetLength()) : 0;
        return count > 0 ? count : 0;
    }
    // Plain ASCII is its own UTF-8: narrowed a piece at a time, without a heap copy.
    long long total = 0;
    char piece[1024];
    for (size_t done = 0; done < length;) {
        const size_t n = length - done < sizeof piece ? length - done : sizeof piece;
        for (size_t i = 0; i < n; ++i)
            piece[i] = static_cast<char>(text[done + i]);
        const int count = m_File.Write(piece, static_cast<int>(n));
        if (count > 0)
            total += count;
        if (count != static_cast<int>(n))
            break;
        done += n;
    }
    return total;
}

bool CFileLogger::TraceNewLogs(int, const wchar_t*, int, const CDateTime*, int) { return true; }

bool CFileLogger::Start()
{
    if (m_strFileName.IsEmpty())
        return false;
    const etFILE_MODE mode = m_bKeepContent ? eFILE_APPEND : eFILE_WRITE;
    m_bKeepContent = false;
    m_nPosition = 0;
    if (m_File.Open(m_strFileName, mode, eFILE_TEXT, kFileMode) != 0)
        return false;
    // Appended lines land after what the file holds already.
    if (mode == eFILE_APPEND && m_File.SeekToEnd()) {
        const long end = m_File.GetCurrentPosition();
        if (end > 0)
            m_nPosition = end;
    }
    return true;
}

bool CFileLogger::End()
{
    m_File.Close();
    return true;
}

CStringW CFileLogger::GetBackupFolder() const
{
    const int slash = m_strFileName.ReverseFind(L'/');
    CStringW folder = slash >= 0 ? m_strFileName.Left(static_cast<unsigned int>(slash + 1)) : CStringW();
    folder += L"backup/";
    return folder;
}

CStringW CFileLogger::MakeBackupName(unsigned long seconds) const
{
    // Only the file's own name changes; the folder comes from where the log lies.
    const int slash = m_strFileName.ReverseFind(L'/');
    CStringW base = slash >= 0 ? m_strFileName.Right(static_cast<unsigned int>(slash + 1)) : m_strFileName;
    base.Replace(L".txt", L"_bak");
    wchar_t suffix[32];
    Support::swprintf(suffix, 32, L"_%lu.txt", seconds);
    CStringW name = GetBackupFolder();
    name += base;
    name += suffix;
    return name;
}

bool CFileLogger::Backup()
{
    if (!CFile::Exists(m_strFileName)) {
        m_bKeepContent = true;
        return false;
    }
    CleanBackup(kBackupDays);

    // Two rotations within one second must not overwrite each other's backup.
    CStringW target = MakeBackupName(CPlatform::GetTick());
    if (CDir::Exists(target)) {
        const CStringW stem = target.Left(static_cast<unsigned int>(target.GetLength() - 4));
        for (int n = 1; n < 1000 && CDir::Exists(target); ++n) {
            wchar_t suffix[24];
            Support::swprintf(suffix, 24, L"-%d.txt", n);
            target = stem + suffix;
        }
    }

    const CStringA from = UnicodeToUTF8(m_strFileName.GetBuffer());
    const CStringA to = UnicodeToUTF8(target.GetBuffer());
    if (!CDir::Exists(target) && rename(from.GetBuffer(), to.GetBuffer()) == 0) {
        m_bKeepContent = false;
        return true;
    }

    const bool copied = CopyFile(m_strFileName, target);
    m_bKeepContent = !copied;
    return copied;
}

bool CFileLogger::CopyFile(const CStringW& from, const CStringW& to)
{
    CFile input;
    if (input.Open(from, eFILE_READ, eFILE_BINARY) != 0) {
        m_strLastError = L"Cannot open input file.\n";
        return false;
    }
    CFile output;
    if (output.Open(to, eFILE_WRITE, eFILE_BINARY, kFileMode) != 0) {
        m_strLastError = L"Cannot open output file.\n";
        input.Close();
        return false;
    }
    bool ok = true;
    char buffer[8192];
    for (;;) {
        const int got = input.Read(buffer, sizeof(buffer));
        if (got < static_cast<int>(sizeof(buffer)) && ferror(input.GetStream())) {
            m_strLastError = L"Read Error";
            ok = false;
            break;
        }
        if (got > 0 && output.Write(buffer, got) != got) {
            m_strLastError = L"Write Error";
            ok = false;
            break;
        }
        if (got < static_cast<int>(sizeof(buffer)))
            break;
    }
    // A write that only fails when the buffered bytes reach the disk counts as a write error.
    if (ok && fflush(output.GetStream()) != 0) {
        m_strLastError = L"Write Error";
        ok = false;
    }
    input.Close();
    output.Close();
    if (!ok)
        CFile::Remove(to);
    return ok;
}

bool CFileLogger::CleanBackup(int days)
{
    const CStringW folder = GetBackupFolder();
    const CStringA folderUtf8 = UnicodeToUTF8(folder.GetBuffer());
    DIR* dir = opendir(folderUtf8.GetBuffer());
    if (dir == nullptr) {
        m_strLastError = L"Dir nor found.";
        return false;
    }
    const time_t now = time(nullptr);
    while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
            continue;
        CStringA path = folderUtf8;
        path += entry->d_name;
        struct stat st {};
        if (lstat(path.GetBuffer(), &st) != 0)
            continue;
        const double age = difftime(now, st.st_mtime) / 86400.0;
        if (age > days)
            ::remove(path.GetBuffer());
    }
    closedir(dir);
    return true;
}

void CFileLogger::SetFileName(const CStringW& fileName, long maxSize)
{
    m_strFileName = fileName;
    if (maxSize > INT32_MAX)
        maxSize = INT32_MAX;
    if (maxSize < INT32_MIN)
        maxSize = INT32_MIN;
    m_nMaxSize = static_cast<int32_t>(maxSize);
}

void CFileLogger::SetMessagePrefix(CStringW) {}

void CFileLogger::SetNetOffset() {}

bool CFileLogger::StartEndpointLogging(CFileLogger& sink, ILogConfiguration& config)
{
    CStringW folder = config.GetLogDirectory();
    if (folder.IsEmpty())
        folder = L"./";
    if (!folder.EndsWith(L"/"))
        folder += L"/";
    if (!CDir::Exists(folder))
        CDir::Create(folder, kFolderMode);
    const CStringW backup = folder + L"backup";
    if (!CDir::Exists(backup))
        CDir::Create(backup, kFolderMode);

    sink.SetFileName(folder + kEndpointLogName, kEndpointLogLimit);
    sink.Backup();

    CLogger& logger = CLogger::Instance();
    logger.SetDebugLogEnabled(config.GetDebugEnabled());
    logger.SetLocalLogLevel(config.GetLocalLogLevel());
    CStringW categories = config.GetLogCategoryList();
    if (categories.IsEmpty())
        categories = L"ALL";
    logger.SetCategories(categories);
    logger.EnableTimestamping(true);
    logger.AddAdaptor(&sink, true);
    return logger.Start();
}

bool CFileLogger::StopEndpointLogging()
{
    CLogger& logger = CLogger::Instance();
    logger.SetDebugLogEnabled(false);
    return logger.End();
}

} // namespace Utils
