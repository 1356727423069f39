#pragma once
// One stdio stream opened by wide file name (UTF-8 on the platform), helpers that test, delete
// and describe files by name, and the whole-file operations of the stores: a bounded read, the
// atomic replacement and setting a damaged file aside.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// Whether a file replaced whole reaches the disk before WriteFileAtomically returns.
enum etFileDurability {
    eFILE_DURABLE = 0,    // the new file and the folder's entry are flushed
    eFILE_NOT_FLUSHED = 1 // replaced whole, but not waited for (copies that may be lost, never cut)
};

// What WriteFileAtomically does with a file already at the path.
enum etFileExisting {
    eFILE_REPLACE = 0,    // the new bytes replace it
    eFILE_CREATE_ONCE = 1 // it stays, and the write fails with EEXIST (a key two processes may make at once)
};

// Replaces the file at path by the bytes, whole or not at all: they go to a temporary file beside
// it (mkstemp, given the mode before the first byte), which is flushed and renamed over the path (a
// link standing there is replaced, never followed), and the folder is flushed. On any failure the
// temporary is removed, the old file stays and errno names the failed step. After a write the
// temporaries that killed writers left beside the path are removed.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, unsigned int mode = 0600,
                         etFileDurability durability = eFILE_DURABLE, etFileExisting existing = eFILE_REPLACE);
// The text as UTF-8.
bool WriteFileAtomically(const CStringW& path, const CStringW& text, unsigned int mode = 0600,
                         etFileDurability durability = eFILE_DURABLE);
// Removes the temporaries of WriteFileAtomically beside path whose writers are no longer running.
void RemoveStaleTemporaries(const std::string& path);
// Called by WriteFileAtomically when half of the bytes are written: lets a test stop a writer there.
void SetAtomicWriteHook(void (*hook)());

enum etFileRead {
    eFILE_READ_OK = 0,
    eFILE_READ_MISSING = 1,   // no entry of that name
    eFILE_READ_TOO_LARGE = 2, // a regular file above the bound (also when it grew while read)
    eFILE_READ_FAILED = 3     // cannot be opened or read, not a regular file, or a link when links are refused
};
// Reads a regular file whole, up to maxBytes; the bytes are set only when the read is whole.
etFileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& bytes, bool followLinks = false);

// Moves a file that cannot be used out of the way, so that nothing overwrites it: renamed to
// "<path>.damaged-<seconds>" ("-2", "-3", ... added when that name is taken; never over another
// file), mode 0600. The new name goes to aside.
bool SetFileAside(const std::string& path, std::string* aside = nullptr);
// The copies set aside so far in this process (each the name it was given), taken once: whoever
// shows the user what was set aside takes them.
std::vector<std::string> TakeFilesSetAside();

} // namespace Utils
