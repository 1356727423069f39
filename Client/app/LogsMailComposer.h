#pragma once
// Send Logs: the log folder packed into "logs.zip" (mode 0600) by the zip program, then a new mail
// to the support address with the archive attached, through the desktop's mail handler
// (xdg-email). When the handler cannot attach it, a plain "mailto:" message names where the archive
// lies, so that the user attaches it by hand. What failed is told apart: the archive (and why), or
// the hand-off to a mail program, after which the archive stays in the log folder.

#include <string>

#include "Client/platform/Localizer.h"

namespace Client {

inline constexpr const char* kLogfileName = "logs.zip";

// What became of one Send Logs.
struct LogsMailOutcome {
    enum class Kind {
        Composed,      // a mail program has the message
        ArchiveFailed, // no archive: reason says why
        MailFailed,    // the archive was made, but no mail program took the message
    };
    Kind kind = Kind::Composed;
    std::string reason;  // ArchiveFailed: a sentence of the string tables
    std::string archive; // the archive's path
    bool composed() const { return kind == Kind::Composed; }
};

class WJLogsMailComposer {
public:
    struct Environment {
        std::string logDirectory;  // "./" when empty
        std::string version;       // the subject's argument
        const Localizer* texts = nullptr;
        std::string zipProgram = "zip";
        std::string mailProgram = "xdg-email";
    };
    explicit WJLogsMailComposer(Environment environment) : m_Env(std::move(environment)) {}

    // Composed when a message was handed to a mail application.
    LogsMailOutcome compose();

    std::string logDir() const;
    std::string logsfile() const;
    // An empty answer when the archive was made; otherwise why not, in the string tables' words.
    std::string createZipFileOfLogs();
    std::string subject() const;
    std::string content() const;
    std::string recipient() const;
    std::string buildMailToURL() const;
    bool composeManualAttachmentMail();

    // The sentence that tells the user what failed: empty for a composed message.
    static std::string failureText(const LogsMailOutcome& outcome, const Localizer& texts);

private:
    std::string Text(const char* key) const;
    Environment m_Env;
};

// Percent-escapes every byte outside the unreserved set of RFC 3986.
std::string percentEscape(const std::string& text);

} // namespace Client
