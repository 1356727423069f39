// The preferences window on the desktop views over a scripted user agent, on the General pane with
// the chat status managed: what the screen test looks at. Prints "shown" once the window is up;
// Ctrl+Q or SIGTERM ends it, and it prints the stored status message.

#include <cstdio>

#include "../../../shell/ScriptedUserAgent.h"
#include "../../AppFixture.h"
#include "Client/app/AppDelegate.h"
#include "Client/app/Preferences.h"
#include "Client/view/qt/QtViews.h"
#include "ShotSupport.h"

using namespace Client;

int main(int argc, char** argv)
{
    if (!ShotSupport::HasArguments(argc, argv))
        return 2;
    ShotSupport::Desktop desktop(argc, argv);
    const std::string& dataDir = desktop.dataDir;
    RunLoop& loop = desktop.loop;
    View::QtApplication& application = desktop.application;
    View::QtViewFactory& views = desktop.views;
    ShellTest::Journal journal;
    ServiceFinder::Setup setup;
    setup.defaultsPath = argv[2];
    setup.resourceDir = dataDir;
    setup.userAgent = [&journal](ServiceFinder&) -> std::unique_ptr<UserAgent> {
        auto agent = std::make_unique<ShellTest::ScriptedUserAgent>(journal);
        agent->storedAccount = AppTest::ValidAccount();
        return agent;
    };
    setup.stateMachine = [](ServiceFinder&) -> std::unique_ptr<StateMachine> { return std::make_unique<AppTest::FakeMachine>(); };
    ServiceLocator locator(std::make_unique<ServiceFinder>(std::move(setup)));
    locator.userPreferences().registerDefaults(applicationDefaults(locator.localizer()));
    locator.typedUserPreferences().setChangeiChatStatus(true);

    PreferencesEnvironment e;
    e.views = &views;
    e.locator = &locator;
    PreferencesController preferences(std::move(e));
    preferences.showWindow();
    ShotSupport::EndOnQuitAndAnnounce(loop, application);
    const int code = application.exec();
    std::printf("message %s\n", locator.typedUserPreferences().iChatStatusMessage().c_str());
    return code;
}
