#pragma once
// One stdio stream opened by wide file name (UTF-8 on the platform), and helpers that test,
// delete and describe files by name.

#include <cstdint>
#include <cstdio>

#include "core/DateTime.h"
#include "core/StringA.h"
#include "core/StringW.h"

namespace Utils {

enum etFILE_MODE {
    eFILE_READ = 0,          // "r"
    eFILE_WRITE = 1,         // "w": create or empty
    eFILE_APPEND = 2,        // "a"
    eFILE_READ_UPDATE = 3,   // "r+"
    eFILE_WRITE_UPDATE = 4   // "w+": create or empty
};

enum etFILE_POSITION {
    eFILE_BEGIN = 0,
    eFILE_CURRENT = 1,
    eFILE_END = 2
};

// Text flag of Open: bit 0 clear appends "b" to the mode.
enum { eFILE_BINARY = 0, eFILE_TEXT = 1 };

struct CFileInfo {
    CDateTime statusChangeTime;
    CDateTime accessTime;
    CDateTime modificationTime;
    uint32_t size = 0;
};

class CFile {
public:
    CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    virtual ~CFile();

    // 0 on success, -1 on failure (logged, except for an empty name). A non-zero permission
    // creates a new file with exactly those bits and narrows an existing file to them.
    int Open(CStringW name, etFILE_MODE mode, unsigned int textFlag, unsigned int permissions = 0);
    int Close();
    bool IsOpen() const { return m_pStream != nullptr; }
    FILE* GetStream() const { return m_pStream; }
    operator FILE*() const { return m_pStream; }

    int Read(void* buffer, int count);
    int Write(const void* data, int count);
    // The UTF-8 form of the text, without a terminator.
    int Write(const CStringW& text);
    void Flush();
    // The rest of the file, up to its recorded size, decoded as UTF-8 (up to a zero byte).
    CStringW ToString();
    bool Seek(long offset, etFILE_POSITION origin);
    bool SeekToBeginning() { return Seek(0, eFILE_BEGIN); }
    bool SeekToEnd() { return Seek(0, eFILE_END); }
    long GetCurrentPosition();
    // What the file system records for the name of the last successful Open.
    long GetSize();

    static bool Exists(const CStringW& name);
    static bool Remove(const CStringW& name);
    static CFileInfo GetFileInfo(const CStringW& name);

    // The stdio mode text for a mode and text flag ("rb", "w", ...).
    static const char* ModeText(etFILE_MODE mode, unsigned int textFlag);

private:
    FILE* m_pStream;
    CStringA m_strName;
};

} // namespace Utils
