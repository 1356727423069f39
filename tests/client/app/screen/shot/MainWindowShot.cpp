// The main window on the desktop views with a scripted user agent signed in: what the screen test
// and scripts/screenshot look at. Prints "shown" once the window is up; Ctrl+Q or SIGTERM ends it.

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "../../../shell/ScriptedUserAgent.h"
#include "../../AppFixture.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/RegistrationStateMachine.h"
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
    ShellTest::ScriptedUserAgent agent(journal);
    agent.storedAccount = AppTest::ValidAccount();
    AppTest::FakeMachine machine;
    machine.connected = true;
    // The stores and the address book on the desktop's own data folder, a few persons in the book.
    ServiceFinder::Setup setup;
    setup.defaultsPath = argv[2];
    setup.resourceDir = dataDir;
    setup.language = "en";
    ContactServices::addTo(setup);
    ServiceFinder finder(setup);
    NotificationCenter& center = finder.notificationCenter();
    UserDefaults& defaults = finder.userPreferences();
    const Localizer& texts = finder.localizer();
    if (ABAddressBook* book = ABAddressBook::sharedAddressBook(); book && book->people().empty()) {
        for (auto [first, last, number] : {std::tuple{"Ann", "Example", "2001"}, {"Bob", "Builder", "2002"},
                                            {"Cy", "Young", "2003"}}) {
            auto p = ABPerson::make();
            p->setValue(std::string(first), kABFirstNameProperty);
            p->setValue(std::string(last), kABLastNameProperty);
            ABMutableMultiValue phones;
            phones.addValue(number, kABPhoneWorkLabel);
            p->setValue(phones, kABPhoneProperty);
            book->addRecord(p);
        }
        book->save();
    }

    MainController::Environment e;
    e.views = &views;
    e.center = &center;
    e.preferences = &defaults;
    e.texts = &texts;
    e.userAgent = &agent;
    e.stateMachine = &machine;
    e.loop = &loop;
    e.services = &finder;
    e.quit = [&application] { application.exit(0); };
    defaults.registerDefaults({{kMainWindowMode, 1}, {kMainWindowContentType, 4}});
    MainController main(std::move(e));
    main.showWindow();
    center.post(kUserDidConnect);
    ShotSupport::EndOnQuitAndAnnounce(loop, application);
    const int code = application.exec();
    // What the user did in the window, for the test to read.
    for (const std::string& entry : journal)
        std::printf("%s\n", entry.c_str());
    std::printf("mode %d content %d\n", main.mode(), main.contentType());
    return code;
}
