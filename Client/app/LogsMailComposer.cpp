#include "Client/app/LogsMailComposer.h"

#include <sys/stat.h>

#include "Client/app/ProcessRunner.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// The texts' formats take one "%@" argument.
std::string Format(const std::string& format, const std::string& argument)
{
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

std::string WJLogsMailComposer::Text(const char* key) const
{
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : std::string(key);
}

std::string WJLogsMailComposer::logDir() const { return m_Env.logDirectory.empty() ? "./" : m_Env.logDirectory; }

std::string WJLogsMailComposer::logsfile() const
{
    std::string dir = logDir();
    if (dir.back() != '/')
        dir += '/';
    return dir + kLogfileName;
}

bool WJLogsMailComposer::createZipFileOfLogs()
{
    const std::string archive = logsfile();
    // The folder is the working folder and every path in the archive is relative to it; the
    // archive itself stays out. Made by the user's umask 077, and set to 0600 should it exist already.
    const int rc = runProgram({m_Env.zipProgram, "-q", "-r", archive, ".", "-x", kLogfileName},
                              ProcessOptions{logDir(), true, 120});
    if (rc != 0) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "zip of %s ended with %d.\n", logDir().c_str(), rc);
        return false;
    }
    return ::chmod(archive.c_str(), 0600) == 0;
}

std::string WJLogsMailComposer::subject() const { return Format(Text("kMailSubject"), m_Env.version); }
std::string WJLogsMailComposer::content() const { return Text("kMailContent"); }
std::string WJLogsMailComposer::recipient() const { return Text("kMailRecipientAddress"); }

std::string WJLogsMailComposer::buildMailToURL() const
{
    return "mailto:" + percentEscape(recipient()) + "?subject=" + percentEscape(subject()) +
           "&body=" + percentEscape(content() + Format(Text("kMailAttachment"), logsfile()));
}

bool WJLogsMailComposer::composeManualAttachmentMail()
{
    return runProgram({m_Env.mailProgram, buildMailToURL()}, ProcessOptions{{}, false, 30}) == 0;
}

bool WJLogsMailComposer::compose()
{
    if (!createZipFileOfLogs())
        return false;
    // The mail program hands the message to the mail application, which reads the attachment
    // later: the archive stays in the log folder.
    const int rc = runProgram({m_Env.mailProgram, "--utf8", "--subject", subject(), "--body", content(), "--attach",
                               logsfile(), recipient()},
                              ProcessOptions{{}, false, 30});
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "Mail program ended with %d.\n", rc);
    if (rc == 0)
        return true;
    return composeManualAttachmentMail();
}

} // namespace Client
