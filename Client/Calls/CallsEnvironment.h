#pragma once
// What the calls interface's controllers work with: the main thread's notification centre and run
// loop, the user agent, the texts, the views, the main window (where sheets open), the call model
// and the contact stores. Everything is kept by reference and outlives the controllers.

#include <chrono>
#include <functional>

#include "Client/Calls/CallModelAccess.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/NotificationCenter.h"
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

} // namespace Client::Calls
