// The Controls menu on the headless views: which items the current call's state enables, the shared
// keys carried only by the enabled item of each pair, the current call following the calls, and the
// transfer item with and without held calls. The custom phone-label sheet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "../views/QtSheetChecks.h"
#include "CallsTestSupport.h"
#include "Client/Calls/ControlsMenu.h"
#include "Client/Calls/CustomLabelController.h"
#include "Client/view/qt/QtViews.h"

namespace {

using namespace CallsTest;
using namespace Client::Calls;
using Client::View::IMenuItem;

CallFacts MenuCall(int id, int state = CallFacts::kStateOnCall)
{
    CallFacts c;
    c.callId = id;
    c.stateCall = state;
    c.answered = state != CallFacts::kStateNew;
    c.remoteExtension = std::to_string(2000 + id);
    c.remoteDialedNumber = c.remoteExtension;
    c.remoteDisplayName = "Caller " + std::to_string(id);
    return c;
}

class ControlsMenu : public CallsBench {
protected:
    ControlsMenu() : menu(views.makeMenu("Controls")), controller(env, *menu) {}
    IMenuItem& Item(const std::string& name)
    {
        IMenuItem* item = menu->findByAccessibleName(name);
        if (!item)
            throw std::runtime_error("no item " + name);
        return *item;
    }
    WJCallRef Make(const CallFacts& f)
    {
        WJCallRef call = model.make(f);
        call->setUserAgent(&agent);
        agent.byId[f.callId] = call;
        return call;
    }
    // The enabled items that carry each key.
    std::map<std::string, std::vector<std::string>> Keys()
    {
        std::map<std::string, std::vector<std::string>> out;
        for (IMenuItem* i : menu->items())
            if (!i->keyEquivalent().empty()) {
                EXPECT_TRUE(i->isEnabled()) << i->accessibleName() << " keeps a key while disabled";
                out[i->keyEquivalent()].push_back(i->accessibleName());
            }
        return out;
    }
    std::unique_ptr<Client::View::IMenu> menu;
    ControlsMenuController controller;
};

TEST_F(ControlsMenu, TheEnabledItemOfEachPairCarriesItsKey)
{
    WJCallRef call = Make(MenuCall(1));
    Post("kCallEstablished", call);
    EXPECT_EQ(controller.currentCall(), call);
    EXPECT_TRUE(Item("Hold").isEnabled());
    EXPECT_FALSE(Item("Resume").isEnabled());
    EXPECT_TRUE(Item("Mute").isEnabled());
    EXPECT_TRUE(Item("End Call").isEnabled());
    EXPECT_EQ(Keys(), (std::map<std::string, std::vector<std::string>>{{"h", {"Hold"}}, {"m", {"Mute"}}}));

    Took();
    EXPECT_TRUE(menu->performKeyEquivalent("h"));
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:holdCall 1"});
    // Taken away at once, before the call's state changes.
    EXPECT_FALSE(Item("Hold").isEnabled());
    EXPECT_FALSE(menu->performKeyEquivalent("h"));

    CallFacts held = MenuCall(1, CallFacts::kStateOnHold);
    held.audioState = 1;
    Apply(call, held);
    Post("kCallOnHold", call);
    EXPECT_TRUE(Item("Resume").isEnabled());
    EXPECT_FALSE(Item("Hold").isEnabled());
    const auto keys = Keys();
    EXPECT_EQ(keys.at("h"), std::vector<std::string>{"Resume"});
    EXPECT_TRUE(menu->performKeyEquivalent("h"));
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:resumeCall 1"});
}

TEST_F(ControlsMenu, MuteAndUnmuteShareTheirKeyAndStayEnabledWhenChosen)
{
    WJCallRef call = Make(MenuCall(1));
    Post("kCallEstablished", call);
    Took();
    EXPECT_TRUE(menu->performKeyEquivalent("m"));
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:muteAudio 1"});
    EXPECT_TRUE(Item("Mute").isEnabled());
    CallFacts muted = MenuCall(1);
    muted.audioState = 1;
    Apply(call, muted);
    Post("kCallUpdated", call);
    EXPECT_EQ(Keys().at("m"), std::vector<std::string>{"Unmute"});
    EXPECT_TRUE(menu->performKeyEquivalent("m"));
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:unmuteAudio 1"});
}

TEST_F(ControlsMenu, PauseVideoTakesItsKeyAwayAtOnce)
{
    agent.videoAllowed = true;
    CallFacts video = MenuCall(1);
    video.hasVideo = true;
    video.videoActive = true;
    video.localVideoState = 0;
    WJCallRef call = Make(video);
    Post("kCallEstablished", call);
    ASSERT_TRUE(Item("Pause Video").isEnabled());
    EXPECT_EQ(Keys().at("p"), std::vector<std::string>{"Pause Video"});
    Took();
    EXPECT_TRUE(menu->performKeyEquivalent("p"));
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:pauseVideo 1"});
    EXPECT_FALSE(Item("Pause Video").isEnabled());
    EXPECT_EQ(Keys().count("p"), 0u);
    // The core refuses for the moment: the item and its key come back, so the user can press again.
    Post("kVideoMidCallActionNotAllowedAtMoment", call);
    EXPECT_TRUE(Item("Pause Video").isEnabled());
    EXPECT_EQ(Keys().at("p"), std::vector<std::string>{"Pause Video"});
}

TEST_F(ControlsMenu, TheLatestCallIsCurrentAndTheOnlyOneLeftTakesOver)
{
    WJCallRef first = Make(MenuCall(1, CallFacts::kStateOnHold));
    Post("kCallEstablished", first);
    WJCallRef second = Make(MenuCall(2));
    Post("kCallInitiated", second);
    EXPECT_EQ(controller.currentCall(), second);
    agent.active = first;
    Apply(second, [] {
        CallFacts f = MenuCall(2, CallFacts::kStateEnded);
        return f;
    }());
    Post("kCallEnded", second);
    EXPECT_EQ(controller.currentCall(), first);
    EXPECT_TRUE(Item("Resume").isEnabled());
    agent.active = nullptr;
    Post("kCallEnded", first);
    EXPECT_EQ(controller.currentCall(), nullptr);
}

TEST_F(ControlsMenu, TransferOpensTheWindowOrTheSubmenuOfHeldCalls)
{
    WJCallRef call = Make(MenuCall(1));
    Post("kCallEstablished", call);
    EXPECT_EQ(Item("Transfer").submenu(), nullptr);
    EXPECT_EQ(Item("Transfer").title(), texts.localizedString("Transfer", Client::Localizer::kMainTable));
    Took();
    Item("Transfer").activate();
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:holdCall 1"});
    ASSERT_NE(controller.transferWindow(), nullptr);
    EXPECT_TRUE(controller.transferWindow()->window().isShown());

    WJCallRef held = Make(MenuCall(7, CallFacts::kStateOnHold));
    agent.held = {held};
    Post("kCallUpdated", call);
    Client::View::IMenu* submenu = Item("Transfer").submenu();
    ASSERT_NE(submenu, nullptr);
    EXPECT_EQ(Item("Transfer").title(), texts.localizedString("Transfer To...", Client::Localizer::kMainTable));
    IMenuItem* pick = submenu->findByAccessibleName("Held call 7");
    ASSERT_NE(pick, nullptr);
    Took();
    pick->activate();
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:transferCallToExistingCall 7 1"});
}

// The keys as Qt delivers them: through its shortcut map to the menu bar's actions, which only the
// enabled item of a pair carries.
TEST_F(ControlsMenu, CtrlHOnTheQtMenuBarHoldsThenResumes)
{
    Client::View::QtViewFactory qt;
    auto window = qt.makeWindow("Orsavel");
    window->addButton("Call");
    Client::Calls::CallsEnvironment qtEnv = env;
    qtEnv.views = &qt;
    qtEnv.mainWindow = window.get();
    ControlsMenuController onQt(qtEnv, window->addMenu("Controls"));
    window->show();
    QWidget* target = QApplication::activeWindow();
    ASSERT_NE(target, nullptr);
    auto press = [&](Qt::Key key) {
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, key, Qt::ControlModifier);
        QApplication::processEvents();
    };
    WJCallRef call = Make(MenuCall(1));
    Post("kCallEstablished", call);
    Took();
    press(Qt::Key_H);
    std::vector<std::string> took = Took();
    EXPECT_EQ(took, std::vector<std::string>{"ua:holdCall 1"});
    press(Qt::Key_H); // the hold item let go of its key at once
    EXPECT_TRUE(Took().empty());
    Apply(call, MenuCall(1, CallFacts::kStateOnHold));
    Post("kCallOnHold", call);
    press(Qt::Key_H);
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:resumeCall 1"});
    press(Qt::Key_H);
    EXPECT_TRUE(Took().empty());
}

// The presenter's side as the contact editor has it, kept in order (the editor itself is tested
// with the contacts interface).
class RecordingCustomLabelPresenter final : public ICustomLabelPresenter {
public:
    explicit RecordingCustomLabelPresenter(Client::View::IWindow& window) : m_Window(window) {}
    void addCustomPhoneLabel(const std::string& label) override { labels.push_back(label); }
    Client::View::IWindow& presenterWindow() override { return m_Window; }
    std::vector<std::string> labels;

private:
    Client::View::IWindow& m_Window;
};

class CustomLabel : public CallsBench {
protected:
    CustomLabel() : presenter(*mainWindow), controller(views) {}
    RecordingCustomLabelPresenter presenter;
    CustomLabelController controller;
};

TEST_F(CustomLabel, ConfirmHandsTheTextOverAfterTheSheetEndedAndCancelNothing)
{
    std::vector<std::string> order;
    controller.showCustomPanel(presenter, [&] { order.push_back("ended with " + std::to_string(presenter.labels.size())); });
    ASSERT_NE(controller.panel(), nullptr);
    EXPECT_TRUE(controller.panel()->isShown());
    EXPECT_EQ(controller.panel()->focusedControl(), controller.labelField());
    controller.labelField()->setText("Summer house");
    controller.panel()->sendKey(Client::View::Key::Return);
    EXPECT_FALSE(controller.panel()->isShown());
    EXPECT_EQ(presenter.labels, std::vector<std::string>{"Summer house"});
    EXPECT_EQ(order, std::vector<std::string>{"ended with 1"});
    controller.done(); // the sheet is over: nothing more
    EXPECT_EQ(presenter.labels.size(), 1u);

    controller.showCustomPanel(presenter);
    controller.panel()->sendKey(Client::View::Key::Return); // the empty text is handed over too
    EXPECT_EQ(presenter.labels, (std::vector<std::string>{"Summer house", ""}));

    controller.showCustomPanel(presenter);
    controller.labelField()->setText("Boat");
    controller.panel()->sendKey(Client::View::Key::Escape);
    EXPECT_FALSE(controller.panel()->isShown());
    EXPECT_EQ(presenter.labels.size(), 2u);
}

// On Qt: the sheet is a window-modal window over the editor's, found by its accessible name, the
// label field focused, Tab walking field, Cancel and OK; it shows the typed text; Return hands the
// label over, Escape nothing.
TEST_F(CustomLabel, OnQtTheSheetTakesItsKeysAndShowsTheTypedLabel)
{
    using namespace ClientTest;
    Client::View::QtViewFactory qt;
    auto editor = qt.makeWindow("Contact editor");
    editor->addTextField("First name");
    editor->show();
    RecordingCustomLabelPresenter onQt(*editor);
    CustomLabelController sheet(qt);

    sheet.showCustomPanel(onQt);
    QWidget* window = VisibleWindowNamed("Custom label");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    EXPECT_EQ(window->windowTitle(), "Custom Label");
    for (const char* name : {"Label", "Cancel", "OK"})
        EXPECT_NE(ControlNamed(window, name), nullptr) << name;
    EXPECT_EQ(FocusedName(), "Label");
    TypeText("Summer house");
    EXPECT_EQ(TabChain(3), (std::vector<std::string>{"Cancel", "OK", "Label"}));

    // The picture shows the typed text in the field and the buttons' titles.
    const QImage picture = Picture(window);
    for (const char* name : {"Label", "Cancel", "OK"})
        EXPECT_GT(InkInside(picture, window, ControlNamed(window, name)), 20) << name;

    TypeKey(Qt::Key_Return);
    EXPECT_EQ(VisibleWindowNamed("Custom label"), nullptr);
    EXPECT_EQ(onQt.labels, std::vector<std::string>{"Summer house"});

    sheet.showCustomPanel(onQt);
    ASSERT_NE(VisibleWindowNamed("Custom label"), nullptr);
    TypeText("Boat");
    TypeKey(Qt::Key_Escape);
    EXPECT_EQ(VisibleWindowNamed("Custom label"), nullptr);
    EXPECT_EQ(onQt.labels, std::vector<std::string>{"Summer house"});
}

} // namespace
