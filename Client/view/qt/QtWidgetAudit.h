#pragma once
// What the application's windows show, read from the widgets themselves, for the checks of the UI
// walk: every visible window and menu with its visible controls, their texts, tool tips, icons,
// form labels and places on the screen, as JSON.

#include <memory>
#include <string>

namespace Client::View {

// The audit of the windows shown now.
std::string qtWidgetAudit();

// Audits on request, while the program runs under a check: each line written to the FIFO
// "<folder>/requests" is a name (letters, digits, "-" and "_"), answered by "<folder>/<name>.json",
// written whole (a temporary file renamed). Read on the event loop, so an audit sees a settled window.
class QtWidgetAuditService {
public:
    explicit QtWidgetAuditService(std::string folder);
    ~QtWidgetAuditService();
    QtWidgetAuditService(const QtWidgetAuditService&) = delete;
    QtWidgetAuditService& operator=(const QtWidgetAuditService&) = delete;
    // Whether the request FIFO could be opened.
    bool isServing() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

} // namespace Client::View
