// The navigation stack over headless panels in a slide container: push, pop, pop-to and
// present/dismiss keep the stack, the shown screen and the back buttons right, and the screens hear
// the callbacks of each change.

#include <gtest/gtest.h>

#include "Client/Contacts/WJNavigationController.h"
#include "Client/view/headless/HeadlessViews.h"

namespace {

using namespace Client;

class Screen final : public WJViewController {
public:
    Screen(std::string name, std::vector<std::string>& log) : m_Name(std::move(name)), m_Log(log) {}
    void viewWillAppear(bool a) override { Note("will appear", a); }
    void viewDidAppear(bool a) override { Note("did appear", a); }
    void viewDidDisappear(bool a) override { Note("did disappear", a); }
    bool pressedLeftArrowFunctionKey() override
    {
        m_Log.push_back(m_Name + " left");
        return goesBack;
    }
    bool goesBack = false;

private:
    void Note(const char* what, bool animated) { m_Log.push_back(m_Name + " " + what + (animated ? " animated" : "")); }
    std::string m_Name;
    std::vector<std::string>& m_Log;
};

class Navigation : public ::testing::Test {
protected:
    Navigation()
    {
        pane = views.makeWindow("Pane");
        slot = &pane->addSlideContainer("Screens");
        auto root = std::make_unique<Screen>("root", log);
        rootScreen = root.get();
        nav = std::make_unique<WJNavigationController>(views, *pane, *slot, std::move(root));
    }
    std::unique_ptr<Screen> Make(const char* name) { return std::make_unique<Screen>(name, log); }
    std::vector<std::string> Took()
    {
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // The screen whose view the pane shows.
    WJViewController* Shown()
    {
        for (WJViewController* c : nav->viewControllers())
            if (&c->view() == slot->shownPanel())
                return c;
        return nullptr;
    }
    View::HeadlessViewFactory views;
    std::unique_ptr<View::IWindow> pane;
    View::ISlideContainer* slot = nullptr;
    std::vector<std::string> log;
    Screen* rootScreen = nullptr;
    std::unique_ptr<WJNavigationController> nav;
};

TEST_F(Navigation, PushAndPopKeepTheStackAndTheCallbacks)
{
    EXPECT_TRUE(Took().empty());
    EXPECT_EQ(Shown(), rootScreen);
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);
    EXPECT_TRUE(nav->popToRootViewControllerAnimated(true).empty());
    EXPECT_TRUE(Took().empty());

    auto details = Make("details");
    details->setBackButtonLabel("Contacts");
    Screen* d = details.get();
    nav->pushViewController(std::move(details), false);
    EXPECT_EQ(Took(), (std::vector<std::string>{"details will appear", "details did appear"}));
    EXPECT_EQ(d->btBack()->title(), "Contacts");
    EXPECT_EQ(d->navController(), nav.get());
    nav->pushViewController(Make("editor"), true);
    EXPECT_EQ(Took(), (std::vector<std::string>{"editor will appear animated", "details did disappear animated",
                                                "editor did appear animated"}));
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(Shown(), nav->topViewController());

    // A label set after the view loaded leaves the button as it was.
    d->setBackButtonLabel("Later");
    EXPECT_EQ(d->btBack()->title(), "Contacts");

    // Popping to the top or to a screen not in the stack removes nothing.
    Screen stranger("stranger", log);
    EXPECT_TRUE(nav->popToViewController(nav->topViewController(), true).empty());
    EXPECT_TRUE(nav->popToViewController(&stranger, true).empty());

    // The back button pops, animated: the popped screen hears it, the revealed one only its will-appear.
    dynamic_cast<Screen*>(nav->topViewController())->btBack()->click();
    EXPECT_EQ(Took(), (std::vector<std::string>{"details will appear animated", "editor did disappear animated"}));
    EXPECT_EQ(Shown(), d);
    nav->pushViewController(Make("editor 2"), false);
    Took();
    auto removed = nav->popToRootViewControllerAnimated(false);
    ASSERT_EQ(removed.size(), 2u);
    EXPECT_EQ(Took(), (std::vector<std::string>{"details will appear", "root will appear"}));
    EXPECT_EQ(Shown(), rootScreen);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(Navigation, PresentAndDismissOverAScreen)
{
    auto sheet = Make("sheet");
    Screen* s = sheet.get();
    rootScreen->presentViewController(std::move(sheet), true);
    EXPECT_EQ(Took(), std::vector<std::string>{"sheet will appear animated"});
    EXPECT_EQ(rootScreen->presentedViewController(), s);
    EXPECT_EQ(s->presentingViewController(), rootScreen);
    EXPECT_EQ(slot->shownPanel(), &s->view());
    // The presented screen dismisses itself through its presenter.
    s->dismissViewControllerAnimated(true);
    EXPECT_EQ(rootScreen->presentedViewController(), nullptr);
    EXPECT_EQ(Shown(), rootScreen);
    // Nothing presented and no presenter: nothing happens.
    rootScreen->dismissViewControllerAnimated(false);
    EXPECT_EQ(Shown(), rootScreen);
}

TEST_F(Navigation, TheLeftArrowReachesTheTopScreenOutsideTextFields)
{
    rootScreen->goesBack = true;
    EXPECT_TRUE(nav->pressedLeftArrow());
    EXPECT_EQ(Took(), std::vector<std::string>{"root left"});
    View::ITextField& field = pane->addTextField("Search");
    pane->show();
    pane->makeFirstResponder(field);
    EXPECT_FALSE(nav->pressedLeftArrow());
    EXPECT_TRUE(Took().empty());
}

} // namespace
