#pragma once
// Send Logs: the log folder packed into "logs.zip" (mode 0600) by the zip program, then a new mail
// to the support address with the archive attached, through the desktop's mail handler
// (xdg-email). When the handler cannot attach it, a plain "mailto:" message names where the archive
// lies, so that the user attaches it by hand.

#include <string>

#include "Client/platform/Localizer.h"

namespace Client {

inline constexpr const char* kLogfileName = "logs.zip";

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

    // True when a message was handed to a mail application.
    bool compose();

    std::string logDir() const;
    std::string logsfile() const;
    bool createZipFileOfLogs();
    std::string subject() const;
    std::string content() const;
    std::string recipient() const;
    std::string buildMailToURL() const;
    bool composeManualAttachmentMail();

private:
    std::string Text(const char* key) const;
    Environment m_Env;
};

// Percent-escapes every byte outside the unreserved set of RFC 3986.
std::string percentEscape(const std::string& text);

} // namespace Client
