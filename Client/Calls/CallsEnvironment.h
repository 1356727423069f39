#pragma once
// What the calls interface's controllers work with: the main thread's notification centre and run
// loop, the user agent, the texts, the views, the main window (where sheets open), the call model
// and the contact stores. Everything is kept by reference and outlives the controllers.

#include <chrono>
#include <functional>

#include "Client/Calls/CallModelAccess.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"
#include "Client/platform/RunLoop.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client {
class InputWindowController;
}

namespace Client::Calls {

struct CallsEnvironment {
    NotificationCenter* center = nullptr;
    RunLoop* loop = nullptr;
    UserAgent* agent = nullptr;
    const Localizer* texts = nullptr;
    View::IViewFactory* views = nullptr;
    View::IWindow* mainWindow = nullptr;
    const ICallModel* calls = nullptr;
    IAddressBookSearch* addressBook = nullptr;
    IDirectoryConnector* directory = nullptr;
    // The feature input sheet, shared by every feature menu.
    InputWindowController* inputWindow = nullptr;
    // Opens the call quality window (the application keeps it).
    std::function<void()> showQualityMetricsPanel;
    // Wall-clock now, against which call durations count; the run loop's virtual clock in tests.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };

    std::string text(const char* key) const { return texts->localizedString(key, Localizer::kMainTable); }
};

// A button that ignores multiple clicks: a click that comes within the double-click time of the
// click before it is part of a double (or triple) click and does nothing.
class MultipleClickFilter {
public:
    static constexpr double kDoubleClickInterval = 0.5;
    explicit MultipleClickFilter(const RunLoop& loop) : m_Loop(loop) {}
    // Answers whether this click acts.
    bool accept()
    {
        const double now = m_Loop.now();
        const bool single = m_dLast < 0 || now - m_dLast >= kDoubleClickInterval;
        m_dLast = now;
        return single;
    }

private:
    const RunLoop& m_Loop;
    double m_dLast = -1;
};

} // namespace Client::Calls
