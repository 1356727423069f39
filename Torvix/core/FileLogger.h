#pragma once
// The log sink that writes one line per message into a text file, rotates the file into a backup
// folder when it outgrows its limit, and deletes backups older than a number of days.

#include "core/File.h"
#include "core/ILogConfiguration.h"
#include "core/Logger.h"
#include "core/StringA.h"
#include "core/StringW.h"

namespace Utils {

class CFileLogger : public ILogAdaptor {
public:
    // Log files and backups hold SIP traces: readable by the owner only.
    static constexpr unsigned int kFileMode = 0600;
    static constexpr unsigned int kFolderMode = 0700;
    static constexpr long kEndpointLogLimit = 50000000;
    static constexpr int kBackupDays = 2;

    CFileLogger();
    ~CFileLogger() override;

    bool Trace(int category, const wchar_t* text, int level, const CDateTime* stamp) override;
    // Messages with a message format are not written.
    bool TraceNewLogs(int category, const wchar_t* text, int level, const CDateTime* stamp,
                      int messageFormat) override;
    // Opens the file afresh (emptied), or for appending after a failed backup so that nothing
    // written is lost.
    bool Start() override;
    bool End() override;
    // Moves the file into the backup folder; false when it could not be saved there.
    virtual bool Backup();
    // Deletes entries of the backup folder older than the given days; false when unreadable.
    virtual bool CleanBackup(int days);
    virtual void SetFileName(const CStringW& fileName, long maxSize);
    virtual void SetMessagePrefix(CStringW prefix);
    virtual void SetNetOffset();

    const CStringW& GetFileName() const { return m_strFileName; }
    long GetMaxSize() const { return m_nMaxSize; }
    const CStringW& GetLastError() const { return m_strLastError; }
    bool IsOpen() const { return m_File.IsOpen(); }

    // The folder beside the log file that receives its backups, ending with "/".
    CStringW GetBackupFolder() const;
    // The name a backup taken at the given second gets (before any clash is resolved).
    CStringW MakeBackupName(unsigned long seconds) const;

    // The endpoint start-up: creates the log folder and its backup folder, names the main log,
    // saves the previous run's log, applies the configuration to the logger, adds the sink and
    // starts the logger. Returns the logger's start result.
    static bool StartEndpointLogging(CFileLogger& sink, ILogConfiguration& config);
    static bool StopEndpointLogging();
    static const wchar_t* const kEndpointLogName;

private:
    bool CopyFile(const CStringW& from, const CStringW& to);
    // Writes the text as UTF-8 into the stream; the bytes written.
    long long WriteText(const wchar_t* text);

    int32_t m_nMaxSize;
    CStringW m_strFileName;
    CFile m_File;
    CStringW m_strLastError;
    // Set when a backup failed: the next Start appends instead of emptying the file.
    bool m_bKeepContent;
    // After a failed rotation the next attempt waits until the file grew by another limit.
    long long m_nRotateAt;
    // Bytes in the open file: what it held when opened plus every byte written since.
    long long m_nPosition;
    // The formatted second of the last stamped line, reused while lines share it.
    long m_nStampSecond;
    CStringA m_strStampText;
};

} // namespace Utils
