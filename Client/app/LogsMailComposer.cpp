/*
 * Packs the log folder and hands the archive to a mail program, reporting the result as a value
 * instead of throwing. compose drives it: createZipFileOfLogs must succeed before any mail program
 * is started, then the attaching call is tried, and composeManualAttachmentMail only if that
 * fails. Paths come from logDir and logsfile and wording from the string tables through Text, so
 * each step names the same archive.
 */
#include "Client/app/LogsMailComposer.h"

#include <sys/stat.h>
#include <unistd.h>

#include "Client/app/ProcessRunner.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// The texts' formats take one "%@" argument.
std::string Format(const std::string& format, const std::string& argument)
{
    // Only the first "%@" is replaced; a format without one comes back unchanged and the argument
    // is dropped.
    std::string out = format;
    if (const size_t at = out.find("%@"); at != std::string::npos)
        out.replace(at, 2, argument);
    return out;
}

} // namespace

std::string percentEscape(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte is taken as unsigned so that c >> 4 stays within 0 to 15 for non-ASCII text too. A
    // space (0x20) becomes "%20", and a UTF-8 "é" (C3 A9) becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~')
            out += char(c);
        else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Without string tables the key itself serves as the text.
std::string WJLogsMailComposer::Text(const char* key) const
{
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : std::string(key);
}

std::string WJLogsMailComposer::logDir() const
{
    std::string dir = m_Env.logDirectory.empty() ? "./" : m_Env.logDirectory;
    // Trailing slashes go, so "/var/log//" becomes "/var/log". A lone "/" and the default "./"
    // stay, which is why logsfile checks for a slash before adding one.
    while (dir.size() > 1 && dir.back() == '/' && dir != "./")
        dir.pop_back();
    return dir;
}

std::string WJLogsMailComposer::logsfile() const
{
    std::string dir = logDir();
    if (dir.back() != '/')
        dir += '/';
    return dir + kLogfileName;
}

std::string WJLogsMailComposer::createZipFileOfLogs()
{
    const std::string archive = logsfile();
    struct stat folder {};
    // Listing the folder takes read permission and entering it takes execute permission, so both
    // are asked for. Checking ahead gives the user a precise reason instead of a zip status.
    if (::stat(logDir().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || ::access(logDir().c_str(), R_OK | X_OK) != 0) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "The log folder %s cannot be read.\n", logDir().c_str());
        return Format(Text("kLogFolderUnreadable"), logDir());
    }
    if (findOnPath(m_Env.zipProgram).empty()) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "No %s program.\n", m_Env.zipProgram.c_str());
        return Text("kZipMissing");
    }
    // The folder is the working folder and every path in the archive is relative to it; the
    // archive itself stays out. Made by the user's umask 077, and set to 0600 should it exist already.
    const int rc = runProgram({m_Env.zipProgram, "-q", "-r", archive, ".", "-x", kLogfileName},
                              ProcessOptions{logDir(), true, 120});
    if (rc != 0) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "zip of %s ended with %d.\n", logDir().c_str(), rc);
        // zip's own exit statuses, as its manual gives them.
        switch (rc) {
        case -1: return Text("kZipUnfinished");
        case 12: return Text("kNoLogsToArchive");
        case 14:
        case 15: return Format(Text("kArchiveNotWritten"), archive);
        case 18: return Text("kLogUnreadable");
        default: return Format(Text("kZipFailed"), std::to_string(rc));
        }
    }
    // An archive whose mode cannot be set counts as a failure although it exists: the reason
    // returned here stops compose before anything is mailed.
    if (::chmod(archive.c_str(), 0600) != 0) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "The archive %s kept its permissions.\n", archive.c_str());
        return Format(Text("kArchiveNotPrivate"), archive);
    }
    return {};
}

std::string WJLogsMailComposer::subject() const { return Format(Text("kMailSubject"), m_Env.version); }
std::string WJLogsMailComposer::content() const { return Text("kMailContent"); }
std::string WJLogsMailComposer::recipient() const { return Text("kMailRecipientAddress"); }

// Each part is escaped by itself and the separators are added bare, so an "&" or "?" in a
// translated text cannot start a new field. The body ends with a sentence giving the archive's
// path, as this form of the message carries no attachment.
std::string WJLogsMailComposer::buildMailToURL() const
{
    return "mailto:" + percentEscape(recipient()) + "?subject=" + percentEscape(subject()) +
           "&body=" + percentEscape(content() + Format(Text("kMailAttachment"), logsfile()));
}

bool WJLogsMailComposer::composeManualAttachmentMail()
{
    return runProgram({m_Env.mailProgram, buildMailToURL()}, ProcessOptions{{}, false, 30}) == 0;
}

LogsMailOutcome WJLogsMailComposer::compose()
{
    LogsMailOutcome outcome;
    // Set before the first step that can fail, so each outcome carries the path, and failureText
    // can name it after a failed hand-off.
    outcome.archive = logsfile();
    if (std::string why = createZipFileOfLogs(); !why.empty()) {
        outcome.kind = LogsMailOutcome::Kind::ArchiveFailed;
        outcome.reason = std::move(why);
        return outcome;
    }
    // The mail program hands the message to the mail application, which reads the attachment
    // later: the archive stays in the log folder.
    const int rc = runProgram({m_Env.mailProgram, "--utf8", "--subject", subject(), "--body", content(), "--attach",
                               logsfile(), recipient()},
                              ProcessOptions{{}, false, 30});
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "Mail program ended with %d.\n", rc);
    // The fallback runs only after a non-zero status. If it succeeds the outcome stays Composed,
    // its initial value, although the user still has to attach the archive.
    if (rc != 0 && !composeManualAttachmentMail()) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "No mail program took the message; the archive is %s.\n",
                                       outcome.archive.c_str());
        outcome.kind = LogsMailOutcome::Kind::MailFailed;
    }
    return outcome;
}

// Takes the tables as an argument because it is static: an outcome can be put into words without
// the composer that produced it.
std::string WJLogsMailComposer::failureText(const LogsMailOutcome& outcome, const Localizer& texts)
{
    const auto text = [&](const char* key) { return texts.localizedString(key, Localizer::kMainTable); };
    switch (outcome.kind) {
    case LogsMailOutcome::Kind::Composed: return {};
    case LogsMailOutcome::Kind::ArchiveFailed: return Format(text("kMailFileNotCreatedBecause"), outcome.reason);
    case LogsMailOutcome::Kind::MailFailed: return Format(text("kNoMailProgram"), outcome.archive);
    }
    return {};
}

} // namespace Client
