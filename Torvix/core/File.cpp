#include "core/File.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/TextConversion.h"

namespace Utils {

namespace {

constexpr int kCoreCategory = eLOG_CAT_CORE;

int OpenFlags(etFILE_MODE mode)
{
    switch (mode) {
    case eFILE_WRITE:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case eFILE_APPEND:
        return O_WRONLY | O_CREAT | O_APPEND;
    case eFILE_READ_UPDATE:
        return O_RDWR;
    case eFILE_WRITE_UPDATE:
        return O_RDWR | O_CREAT | O_TRUNC;
    case eFILE_READ:
    default:
        return O_RDONLY;
    }
}

} // namespace

const char* CFile::ModeText(etFILE_MODE mode, unsigned int textFlag)
{
    static const char* const kBinary[] = {"rb", "wb", "ab", "r+b", "w+b"};
    static const char* const kText[] = {"r", "w", "a", "r+", "w+"};
    const int index = (mode >= eFILE_READ && mode <= eFILE_WRITE_UPDATE) ? static_cast<int>(mode) : 0;
    return (textFlag & 1u) ? kText[index] : kBinary[index];
}

CFile::CFile() : m_pStream(nullptr) {}

CFile::~CFile() { Close(); }

int CFile::Open(CStringW name, etFILE_MODE mode, unsigned int textFlag, unsigned int permissions)
{
    Close();
    if (name.IsEmpty())
        return -1;
    const char* modeText = ModeText(mode, textFlag);
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());

    FILE* stream = nullptr;
    if (permissions == 0) {
        stream = fopen(utf8.GetBuffer(), modeText);
    } else {
        const int fd = open(utf8.GetBuffer(), OpenFlags(mode) | O_CLOEXEC, static_cast<mode_t>(permissions));
        if (fd >= 0) {
            // A file left by an earlier run may carry wider bits; narrow them.
            struct stat st {};
            if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != permissions)
                (void)fchmod(fd, static_cast<mode_t>(permissions));
            stream = fdopen(fd, modeText);
            if (stream == nullptr)
                close(fd);
        }
    }
    if (stream == nullptr) {
        CLogger::Instance().Error(kCoreCategory, L"Unable to open file '%s' with permission '%s'.\n",
                                  name.GetBuffer(), ConvertToUnicode(modeText).GetBuffer());
        return -1;
    }
    m_pStream = stream;
    m_strName = utf8;
    return 0;
}

int CFile::Close()
{
    if (m_pStream != nullptr) {
        fclose(m_pStream);
        m_pStream = nullptr;
    }
    return 0;
}

int CFile::Read(void* buffer, int count)
{
    if (m_pStream == nullptr || buffer == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int>(fread(buffer, 1, static_cast<size_t>(count), m_pStream));
}

int CFile::Write(const void* data, int count)
{
    if (m_pStream == nullptr || data == nullptr)
        return -1;
    if (count <= 0)
        return 0;
    return static_cast<int>(fwrite(data, 1, static_cast<size_t>(count), m_pStream));
}

int CFile::Write(const CStringW& text)
{
    if (m_pStream == nullptr)
        return -1;
    const CStringA utf8 = UnicodeToUTF8(text.GetBuffer());
    if (utf8.GetLength() == 0)
        return 0;
    return static_cast<int>(fwrite(utf8.GetBuffer(), 1, static_cast<size_t>(utf8.GetLength()), m_pStream));
}

void CFile::Flush()
{
    if (m_pStream != nullptr)
        fflush(m_pStream);
}

CStringW CFile::ToString()
{
    const long size = GetSize();
    if (size <= 0 || m_pStream == nullptr)
        return CStringW();
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]());
    if (!buffer)
        return CStringW();
    long total = 0;
    while (total < size) {
        const size_t got = fread(buffer.get() + total, 1, static_cast<size_t>(size - total), m_pStream);
        if (got < 1)
            break;
        total += static_cast<long>(got);
    }
    return UTF8ToUnicode(buffer.get());
}

bool CFile::Seek(long offset, etFILE_POSITION origin)
{
    if (m_pStream == nullptr)
        return false;
    int whence = SEEK_SET;
    if (origin == eFILE_CURRENT)
        whence = SEEK_CUR;
    else if (origin == eFILE_END)
        whence = SEEK_END;
    return fseek(m_pStream, offset, whence) == 0;
}

long CFile::GetCurrentPosition()
{
    if (m_pStream == nullptr)
        return -1;
    return ftell(m_pStream);
}

long CFile::GetSize()
{
    if (m_strName.GetLength() == 0)
        return -1;
    struct stat st {};
    if (stat(m_strName.GetBuffer(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool CFile::Exists(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    FILE* stream = fopen(utf8.GetBuffer(), "r");
    if (stream == nullptr)
        return false;
    fclose(stream);
    return true;
}

bool CFile::Remove(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    return ::remove(utf8.GetBuffer()) == 0;
}

CFileInfo CFile::GetFileInfo(const CStringW& name)
{
    CFileInfo info;
    if (name.IsEmpty())
        return info;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    struct stat st {};
    if (stat(utf8.GetBuffer(), &st) != 0)
        return info;
    info.statusChangeTime = CDateTime(static_cast<long>(st.st_ctime));
    info.accessTime = CDateTime(static_cast<long>(st.st_atime));
    info.modificationTime = CDateTime(static_cast<long>(st.st_mtime));
    info.size = static_cast<uint32_t>(st.st_size);
    return info;
}

} // namespace Utils
