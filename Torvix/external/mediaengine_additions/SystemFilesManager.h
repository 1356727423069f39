// Where the media engine keeps its files. The folders lie below the configuration manager's
// paths, which its owner hands in (SetFolders): the output and log folder is "mediaengine/" in the
// log directory, the media folder "media/" and the temporary folder "tmp/" in the application data
// folder. Folders are made with mode 0700 when first needed; nothing is made at program load and
// nothing falls back to the shared temporary folder. Until SetFolders, there are no folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc {

class SystemFilesManager {
public:
    // Both end with a separator or get one; empty clears.
    static void SetFolders(const std::string& applicationDataPath, const std::string& logDirectory);

    // New arrays the caller gives back with ReleaseString; "" when there is no such folder.
    static char* GetOutputLogFolder();
    static char* GetMediaFolder();
    static char* GetTempFolder();
    static char* GetRunningPath();
    static char GetPathSeparator() { return '/'; }

    static bool IsPathExists(const char* path);
    static bool IsFileExists(const char* path);
    // Creates every missing folder of the path but its last component (mode 0700); -1 on failure,
    // reported on the standard error stream.
    static int CreateFilePath(const char* path);

    // Output folder + name, its folders made; none for no name, a name that climbs out of the
    // folder, or no output folder.
    static char* GetLogFile(const char* name);
    static char* GetOutputFile(const char* name);
    // The first existing file among media folder + name, running path + "/" + name and temporary
    // folder + name; none when none exists.
    static char* GetMediaFile(const char* name);
    // The same into a caller's buffer: the length with terminator when it fits, else the size
    // needed with the first size - 1 characters copied; without a buffer the size needed; 0 when
    // there is no path.
    static int GetLogFile(char* buffer, size_t size, const char* name);
    static int GetOutputFile(char* buffer, size_t size, const char* name);
    static int GetMediaFile(char* buffer, size_t size, const char* name);

    // -1 for no name; no value removes the variable.
    static int SetEnvValue(const char* name, const char* value);
    static char* GetEnvValue(const char* name);
    static void ReleaseString(char* text);
};

// Tracing shells of the engine's additions: they write nothing.
class TraceDump {
public:
    static void Log(int /*level*/, const void* /*object*/, const char* /*format*/, ...) {}
    static void VLog(int /*level*/, const void* /*object*/, const char* /*format*/, void* /*arguments*/) {}
    static int64_t GetMicrosecondNow();
};

class FileDumpWrp {
public:
    explicit FileDumpWrp(const char* name);
    ~FileDumpWrp();

private:
    void* m_file = nullptr;
    char m_name[1024] = {};
};

} // namespace webrtc
