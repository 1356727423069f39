#pragma once
// The favourites and recents tabs' bench: a window of either backend holding one tab's slide
// container, over a real address book, favourites and recent-call stores in a temporary folder
// (the contacts bench), a scripted user agent, the stand-in contact screens and a virtual clock.
// Restart() ends the screens and the stores and makes them again from the same files.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../contacts/ContactsTestSupport.h"
#include "../support/ScriptedUserAgent.h"
#include "Client/ContactsUI/FavoritesController.h"
#include "Client/ContactsUI/RecentDetailsController.h"
#include "Client/ContactsUI/RecentNavigationController.h"
#include "StandInContactScreens.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

namespace TabsTest {

using namespace Client;

// Seconds since 1970 that the tests call "now": a Tuesday, 14:00 UTC.
inline constexpr double kNow = 1767103200;

class Bench : public ::testing::TestWithParam<std::string> {
protected:
    Bench() { Make(); }
    ~Bench() override { Drop(); }

    void Make()
    {
        if (GetParam() == "qt")
            views = std::make_unique<View::QtViewFactory>(&images);
        else
            views = std::make_unique<View::HeadlessViewFactory>();
        window = views->makeWindow("Main");
        area = &window->addSlideContainer("Tab");
        agent = std::make_unique<ClientTest::ScriptedUserAgent>(journal);
        screens = std::make_unique<StandInContactScreens>(&contacts->finder->localizer());
    }
    void Drop()
    {
        favorites.reset();
        recents.reset();
        window.reset();
    }
    // The screens, the stores and the address book end and come back from the same files.
    void Restart()
    {
        Drop();
        contacts->Reopen();
        Make();
    }

    ContactScreensEnvironment Environment()
    {
        ContactScreensEnvironment e;
        e.ui.window = window.get();
        e.ui.views = views.get();
        e.ui.center = &contacts->center();
        e.ui.texts = &contacts->finder->localizer();
        e.ui.userAgent = agent.get();
        e.ui.loop = &contacts->loop;
        e.services = contacts->finder.get();
        e.screens = screens.get();
        e.recentsPath = contacts->recentsPath;
        e.locale = "en_US";
        e.timeZone = "UTC";
        e.now = [this] { return now; };
        return e;
    }
    FavoritesTableViewController& Favorites()
    {
        if (!favorites)
            favorites = std::make_unique<FavoritesController>(Environment(), *area);
        return favorites->list();
    }
    RecentListController& Recents()
    {
        if (!recents) {
            recents = std::make_unique<RecentNavigationController>(Environment(), *area);
            recents->list().view();
            recents->list().viewWillAppear(false);
            contacts->Settle();
        }
        return recents->list();
    }

    // An ended call as the user agent's delegate posts it.
    WJCallRef EndedCall(const std::string& number, const std::string& name, bool incoming, bool answered,
                        double start, double seconds, bool bridged = false)
    {
        auto remote = AddressOfRecord::addressOfRecordWithExtension(number, name);
        // The name the server gave, which the list shows for an answered call.
        remote->setDisplayNameSetByServer(name);
        WJCallRef call = WJCall::createCallWithId(++m_NextCall, remote, incoming, false);
        call->setIsAnswered(answered);
        call->setMissed(incoming && !answered);
        call->setBridged(bridged);
        const auto at = WJCall::Clock::time_point(std::chrono::duration_cast<WJCall::Clock::duration>(
            std::chrono::duration<double>(start)));
        call->setStartDate(at);
        call->setEndDate(at + std::chrono::duration_cast<WJCall::Clock::duration>(std::chrono::duration<double>(seconds)));
        return call;
    }
    // The store writes it off this thread; the rows follow once it has.
    void End(const WJCallRef& call)
    {
        contacts->center().post("kCallEnded", call);
        contacts->Settle();
    }

    // The texts of one labelled control of each row.
    template <class Controller>
    std::vector<std::string> Column(Controller& list, const std::string& control)
    {
        std::vector<std::string> out;
        for (View::IRow* row : list.list()->rows())
            if (auto* label = dynamic_cast<View::ILabel*>(row->findByAccessibleName(control)))
                out.push_back(label->text());
        return out;
    }

    std::unique_ptr<ContactsTest::Surroundings> contacts = std::make_unique<ContactsTest::Surroundings>();
    // The application's pictures, which Qt's buttons show.
    View::ImageDirectoryCatalog images{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images"};
    std::unique_ptr<View::IViewFactory> views;
    std::unique_ptr<View::IWindow> window;
    View::ISlideContainer* area = nullptr;
    ClientTest::Journal journal;
    std::unique_ptr<ClientTest::ScriptedUserAgent> agent;
    std::unique_ptr<StandInContactScreens> screens;
    std::unique_ptr<FavoritesController> favorites;
    std::unique_ptr<RecentNavigationController> recents;
    double now = kNow;

private:
    int m_NextCall = 0;
};

} // namespace TabsTest
