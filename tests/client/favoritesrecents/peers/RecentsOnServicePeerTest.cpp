// The recents and favourites tabs over the real user agent service and core, against Kamailio and
// sipp on 127.0.0.1: sipp calls the softphone, once answered and once given up while it rings,
// and the softphone calls an answering sipp from a favourite's row and from a recent call's row.
// Each ended call shows in the recents list as the delegate reports it: incoming, missed and
// outgoing, with its age and length; the filter shows each kind.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/RegisterContact.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "../../contacts/ContactsTestSupport.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/ContactsUI/FavoritesController.h"
#include "Client/ContactsUI/RecentNavigationController.h"
#include "../StandInContactScreens.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/headless/HeadlessViews.h"
#include "useragent/Calls/WJCall.h"

namespace {

using namespace Client;

std::string Scenario(const std::string& path) { return std::string(ORSAVEL_SOURCE_DIR) + "/tests/" + path; }

class RecentsOnService : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!core.StartServer("orsavel-recents", "../../../useragent/peers/service-kamailio.cfg",
                              {{"alice", "s3cret"}, {"bob", "bobpw"}})) {
            if (!core.missing.empty())
                GTEST_SKIP() << core.missing;
            FAIL() << core.failure;
        }
        for (const char* name : {"kCallIncoming", "kCallEstablished", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize"})
            observers.emplace_back(center(), center().addObserver(name, [this, name](const Notification& n) {
                heard.push_back(name);
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    lastCall = *call;
            }));
        delegate = std::make_unique<WJUserAgentDelegate>(center(), parties);
        ASSERT_TRUE(core.StartAgent(loop, delegate.get(), [this] { return Heard("kUserAgentDidInitialize", 0, 60); }))
            << core.failure;
        const size_t from = heard.size();
        ASSERT_TRUE(core.SelectAlice(0));
        core.agent->connect();
        ASSERT_TRUE(Heard("kLoginSuccess", from, 30)) << core.kamailio.Log();
    }
    void TearDown() override
    {
        favorites.reset();
        recents.reset();
        window.reset();
        core.Stop([&] { loop.runPending(); }, false);
        observers.clear();
        delegate.reset();
    }
    NotificationCenter& center() { return contacts.center(); }
    // The store writes each ended call off the main thread; its row shows once it has.
    bool Listed(size_t count)
    {
        return loop.runUntil([&] { return recents->list().listRecent().size() >= count; }, 20);
    }
    bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return loop.runUntil(
            [&] { return std::find(heard.begin() + long(std::min(from, heard.size())), heard.end(), name) != heard.end(); },
            seconds);
    }
    ContactScreensEnvironment Environment()
    {
        ContactScreensEnvironment e;
        e.ui.window = window.get();
        e.ui.views = &views;
        e.ui.center = &center();
        e.ui.texts = &contacts.finder->localizer();
        e.ui.userAgent = core.agent.get();
        e.ui.loop = &loop;
        e.services = contacts.finder.get();
        e.screens = &screens;
        e.recentsPath = contacts.recentsPath;
        e.locale = "en_US";
        e.timeZone = "UTC";
        return e;
    }
    std::vector<std::string> Column(const std::string& control)
    {
        std::vector<std::string> out;
        for (View::IRow* row : recents->list().list()->rows()) {
            View::IControl* c = row->findByAccessibleName(control);
            if (auto* label = dynamic_cast<View::ILabel*>(c))
                out.push_back(label->text());
            else if (auto* image = dynamic_cast<View::IImageView*>(c))
                out.push_back(image->imageName());
        }
        return out;
    }
    // The row's hover buttons, as the pointer shows them.
    template <class Cell>
    Cell* Hovered(View::IRowList& list, Cell* cell, int row)
    {
        for (View::IRow* r : list.rows())
            r->pointerLeave();
        list.rows()[size_t(row)]->pointerEnter();
        return cell;
    }
    // sipp calls alice with the scenario; the softphone answers or lets it ring.
    void CallFromSipp(const std::string& scenario, bool answer)
    {
        peertest::Sipp caller;
        caller.calls = 1;
        const size_t from = heard.size();
        ASSERT_TRUE(caller.Start({"-sf", Scenario(scenario), "-s", "alice", "127.0.0.1:" + std::to_string(core.kamailio.port)}));
        ASSERT_TRUE(Heard("kCallIncoming", from)) << caller.Log();
        if (answer)
            core.agent->answerCallWithAudio(lastCall);
        ASSERT_TRUE(Heard("kCallEnded", from)) << caller.Log();
        EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
    }
    // Waits for the softphone's outgoing call to be answered, then ends it.
    void AnsweredThenEnded(size_t from, const peertest::Sipp& answerer)
    {
        ASSERT_TRUE(Heard("kCallEstablished", from)) << answerer.Log();
        core.agent->endCall(lastCall);
        ASSERT_TRUE(Heard("kCallEnded", from)) << answerer.Log();
    }

    ContactsTest::Surroundings contacts;
    peertest::CoreOnCallServer core;
    RunLoop loop;
    ContactCallParty parties;
    std::unique_ptr<WJUserAgentDelegate> delegate;
    WJCallRef lastCall;
    std::vector<std::string> heard;
    std::vector<ObserverToken> observers;
    View::HeadlessViewFactory views;
    std::unique_ptr<View::IWindow> window = views.makeWindow("Orsavel");
    View::ISlideContainer& favoritesArea = window->addSlideContainer("Favorites");
    View::ISlideContainer& recentsArea = window->addSlideContainer("Recents");
    StandInContactScreens screens;
    std::unique_ptr<FavoritesController> favorites;
    std::unique_ptr<RecentNavigationController> recents;
};

TEST_F(RecentsOnService, CallsFromSippAndToItShowAsIncomingMissedAndOutgoing)
{
    recents = std::make_unique<RecentNavigationController>(Environment(), recentsArea);
    RecentListController& list = recents->list();
    list.view();
    list.viewWillAppear(false);
    window->show();

    // sipp calls and the softphone answers (sipp hangs up after its pause); then sipp calls and gives
    // up while the softphone rings.
    CallFromSipp("signal/peers/call-uac.xml", true);
    CallFromSipp("client/favoritesrecents/peers/uac-cancel.xml", false);
    ASSERT_TRUE(Listed(2));
    ASSERT_EQ(list.listRecent().size(), 2u);
    EXPECT_EQ(list.listRecent()[0].recentCallState, UCRecentCall::kMissed);
    EXPECT_EQ(list.listRecent()[1].recentCallState, UCRecentCall::kIncoming);

    // The softphone calls bob (an answering sipp) from a favourite's row, then from the recents row.
    peertest::Sipp answerer;
    answerer.calls = 2;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers/call-uas.xml")}));
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact("bob", "bobpw", answerer.port, core.kamailio.port, &log)) << log;
    auto bob = contacts.Person("Bob", "Baker", {{"_$!<Work>!$_", "bob"}});
    LocalContact::initWithABPerson(bob, *contacts.finder)->setFavorite(true);
    favorites = std::make_unique<FavoritesController>(Environment(), favoritesArea);
    FavoritesTableViewController& favoriteList = favorites->list();
    ASSERT_EQ(favoriteList.favorites().size(), 1u);
    size_t from = heard.size();
    Hovered(*favoriteList.list(), favoriteList.cell(0), 0)->audioCallButton()->click();
    AnsweredThenEnded(from, answerer);
    ASSERT_TRUE(Listed(3));
    ASSERT_EQ(list.listRecent().size(), 3u);
    EXPECT_EQ(list.listRecent()[0].recentCallState, UCRecentCall::kOutgoing);
    EXPECT_EQ(list.listRecent()[0].address.value_or(""), "bob");

    from = heard.size();
    Hovered(*list.list(), list.cell(0), 0)->audioCallButton()->click();
    AnsweredThenEnded(from, answerer);
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();

    // Newest first, each with its kind, its age and its length.
    ASSERT_TRUE(Listed(4));
    ASSERT_EQ(list.listRecent().size(), 4u);
    EXPECT_EQ(Column("Call type"),
              (std::vector<std::string>{"callType_Indicator_outgoingAudio_icon", "callType_Indicator_outgoingAudio_icon",
                                        "callType_Indicator_missedAudio_icon", "callType_Indicator_incomingAudio_icon"}));
    EXPECT_EQ(Column("Name")[0], "Bob Baker");
    for (const std::string& age : Column("Call time"))
        EXPECT_EQ(age, "Less than a minute ago");
    for (const UCRecentCall& call : list.listRecent()) {
        EXPECT_GE(call.endTime, call.startTime);
        EXPECT_LT(call.endTime - call.startTime, 30);
        EXPECT_EQ(call.displayDuration().size(), 5u) << call.displayDuration();
    }
    // The answered incoming call lasted sipp's pause; the missed one none.
    EXPECT_EQ(list.listRecent()[2].displayDuration(), "00:00");

    // The filter shows each kind.
    const std::pair<int, size_t> kinds[] = {{kIncomingRecents, 1}, {kOutgoingRecents, 2}, {kMissedRecents, 1}, {kAllRecents, 4}};
    for (const auto& [tag, rows] : kinds) {
        list.menuFilterDidSelected(tag);
        EXPECT_TRUE(loop.runUntil([&, rows = rows] { return list.list()->rows().size() == rows; }, 20)) << tag;
    }
}

} // namespace
