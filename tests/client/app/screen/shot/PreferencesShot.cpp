// The preferences window on the desktop views over a scripted user agent, on the General pane with
// the chat status managed: what the screen test looks at. Prints "shown" once the window is up;
// Ctrl+Q or SIGTERM ends it, and it prints the stored status message.

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "../../../shell/ScriptedUserAgent.h"
#include "../../AppFixture.h"
#include "Client/app/AppDelegate.h"
#include "Client/app/Preferences.h"
#include "Client/view/qt/QtViews.h"

using namespace Client;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DATA_DIR DEFAULTS_FILE\n", argv[0]);
        return 2;
    }
    const std::string dataDir = argv[1];
    RunLoop loop;
    View::QtApplication application(argc, argv, "com.kelvane.Orsavel", "Orsavel");
    View::QtRunLoopDriver driver(loop);
    View::ImageDirectoryCatalog images(dataDir + "/images");
    View::QtViewFactory views(&images);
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
    application.setQuitHandler([&application] { application.exit(0); });
    static int pipeFds[2];
    if (::pipe(pipeFds) == 0 && ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) == 0) {
        std::signal(SIGTERM, [](int) { [[maybe_unused]] ssize_t n = ::write(pipeFds[1], "q", 1); });
        loop.scheduleTimer(0.1, true, [&application] {
            char c;
            if (::read(pipeFds[0], &c, 1) == 1)
                application.exit(0);
        });
    }
    loop.post([] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
    const int code = application.exec();
    std::printf("message %s\n", locator.typedUserPreferences().iChatStatusMessage().c_str());
    return code;
}
