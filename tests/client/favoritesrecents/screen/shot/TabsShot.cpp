// The main window on the desktop views over real stores in the session's XDG data folder: two
// favourites and two recent calls, the Favorites tab selected. Prints "shown" once the window is
// up; Ctrl+Q or SIGTERM ends it, and then the favourites' order and the recent calls are printed.

#include <chrono>
#include <cstdio>

#include "../../../app/AppFixture.h"
#include "../../../app/screen/shot/ShotSupport.h"
#include "Client/AddressBook/ABAddressBook.h"
#include "Client/RegistrationStateMachine.h"
#include "Client/Contacts/ContactServices.h"
#include "Client/Contacts/FavoritesGateway.h"
#include "Client/Contacts/LocalContact.h"
#include "Client/Contacts/Recents/UCRecentCallRegister.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"
#include "Client/app/MainController.h"

using namespace Client;

namespace {

ABPersonRef Person(ABAddressBook& book, const std::string& first, const std::string& last, const std::string& number)
{
    auto p = ABPerson::make();
    p->setValue(first, kABFirstNameProperty);
    p->setValue(last, kABLastNameProperty);
    ABMutableMultiValue phones;
    phones.addValue(number, "_$!<Work>!$_");
    p->setValue(phones, kABPhoneProperty);
    book.addRecord(p);
    book.save();
    return p;
}

void Recent(UCRecentCallRegister& store, const std::string& name, int state, double ago)
{
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    UCRecentCall call;
    call.name = name;
    call.address = name;
    call.recentCallState = state;
    call.startTime = now - ago;
    call.endTime = call.startTime + 42;
    store.addRecent(call);
}

} // namespace

int main(int argc, char** argv)
{
    if (!ShotSupport::HasArguments(argc, argv))
        return 2;
    ShotSupport::Desktop desktop(argc, argv);
    ShellTest::Journal journal;
    ShellTest::ScriptedUserAgent agent(journal);
    agent.storedAccount = AppTest::ValidAccount();
    AppTest::FakeMachine machine;
    machine.connected = true;

    MainController* main = nullptr;
    ServiceFinder::Setup setup;
    setup.defaultsPath = desktop.defaultsPath;
    setup.resourceDir = desktop.dataDir;
    ContactServices::addTo(setup);
    setup.mainWindowUndoManager = [&main]() -> UndoManager* { return main ? &main->undoManager() : nullptr; };
    ServiceFinder finder(setup);
    ABAddressBook* book = ABAddressBook::sharedAddressBook();
    if (!book)
        return 3;
    for (auto& [first, last, number] : {std::tuple{"Ann", "Archer", "1001"}, std::tuple{"Bob", "Baker", "1002"}})
        LocalContact::initWithABPerson(Person(*book, first, last, number), finder)->setFavorite(true);
    UCSQLLiteRecentsRepository recents(UCSQLLiteRecentsRepository::standardPath());
    UCRecentCallRegister store(recents);
    Recent(store, "2002", UCRecentCall::kMissed, 7200);
    Recent(store, "2003", UCRecentCall::kOutgoing, 120);

    MainController::Environment e;
    e.views = &desktop.views;
    e.center = &finder.notificationCenter();
    e.preferences = &finder.userPreferences();
    e.texts = &finder.localizer();
    e.userAgent = &agent;
    e.stateMachine = &machine;
    e.loop = &desktop.loop;
    e.services = &finder;
    e.quit = [&desktop] { desktop.application.exit(0); };
    finder.userPreferences().registerDefaults({{kMainWindowMode, 1}, {kMainWindowContentType, 2}});
    MainController controller(std::move(e));
    main = &controller;
    controller.showWindow();
    finder.notificationCenter().post(kUserDidConnect);
    ShotSupport::EndOnQuitAndAnnounce(desktop.loop, desktop.application);
    const int code = desktop.application.exec();
    std::string order;
    for (const Favorite& f : finder.favoritesGateway()->findAllFavorites())
        order += (order.empty() ? "" : ",") + f.fullName(finder.localizer());
    std::printf("favorites: %s\n", order.c_str());
    std::printf("content %d\n", controller.contentType());
    for (const std::string& entry : journal)
        std::printf("%s\n", entry.c_str());
    main = nullptr;
    return code;
}
