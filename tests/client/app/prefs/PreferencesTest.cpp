// The preferences window and its six panes on the headless views and on Qt's offscreen platform,
// with the real configuration manager (over fake data sources) behind the dialling, emergency and
// advanced panes, and a scripted user agent behind the account pane.

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include <QApplication>
#include <QWidget>

#include "../../../config/ConfigTestSupport.h"
#include "../../views/QtOffscreen.h"
#include "../AppFixture.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/RegistrationStateMachine.h"
#include "Client/app/Preferences.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"
#include "config/ConfigParameters.h"
#include "useragent/StringExtensions.h"

namespace {

using namespace Client;
using View::IControl;
using View::ITextField;
using View::Key;

// The parameter names the view backend, so one test body runs on either. AppFixture brings the
// locator, the scripted agent and the login machine; CManagerOverFakes brings the configuration
// manager. SetUp does not open the window: a test first arranges the stored account, the login
// state or the preferences, then calls Open().
class Preferences : public AppTest::AppFixture,
                    public ::testing::WithParamInterface<std::string>,
                    protected ConfigTest::CManagerOverFakes {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        locator.userPreferences().registerDefaults(applicationDefaults(locator.localizer()));
        // A failure here ends SetUp before a factory exists; GoogleTest then skips the test body
        // but still runs TearDown.
        ASSERT_TRUE(CManagerOverFakes::Start());
        if (GetParam() == "qt")
            factory = std::make_unique<View::QtViewFactory>();
        else
            factory = std::make_unique<View::HeadlessViewFactory>();
    }
    void TearDown() override
    {
        // The controller was given raw pointers to the locator, the factory and the configuration
        // manager, so it goes first, while all three still stand. Left to the member destructors
        // it would outlive Stop().
        controller.reset();
        Stop();
        AppFixture::TearDown();
    }
    // Builds a fresh controller from what the test has arranged so far and shows its window.
    // Anything passed through the environment, such as chat, has to be set before this call.
    PreferencesController& Open()
    {
        PreferencesEnvironment e;
        e.views = factory.get();
        e.locator = &locator;
        e.configuration = manager;
        // Help requests are recorded instead of opening anything, so a test can compare the keys
        // it caused.
        e.openHelp = [this](const std::string& key) { helpKeys.push_back(key); };
        e.chatStatus = chat;
        controller = std::make_unique<PreferencesController>(std::move(e));
        controller->showWindow();
        return *controller;
    }
    View::IWindow& Window() { return *controller->window(); }
    template <class T = IControl>
    T& Find(const std::string& name)
    {
        IControl* c = Window().findByAccessibleName(name);
        // A missing control is recorded as a failure with its name, then the throw below ends the
        // test, since there is nothing to return a reference to. A control of another type passes
        // this check and ends in the same throw.
        EXPECT_NE(c, nullptr) << name;
        T* typed = dynamic_cast<T*>(c);
        if (!typed)
            throw std::runtime_error("no control " + name);
        return *typed;
    }
    // Goes through the toolbar item, as a click would, and not through changeView. A tag that no
    // item carries activates nothing and leaves the current pane showing.
    void Choose(int tag)
    {
        View::IToolBar& bar = Find<View::IToolBar>("Preference panes");
        for (View::IToolBarItem* item : bar.items())
            if (item->tag() == tag)
                item->activate();
    }
    std::string Focused()
    {
        // Having no focus is given a name of its own, so a comparison that fails prints something
        // readable and no null is followed.
        IControl* f = Window().focusedControl();
        return f ? f->accessibleName() : "(none)";
    }
    // Types into the field as the user would and leaves it with Tab.
    void TypeAndTab(const std::string& field, const std::string& text)
    {
        auto& f = Find<ITextField>(field);
        // The focus has to be in the field before the text is set: it is leaving the field with
        // Tab that ends the editing and lets the pane check and store the value.
        Window().makeFirstResponder(f);
        f.setText(text);
        Window().sendKey(Key::Tab);
    }
    std::string Param(int id)
    {
        Utils::CStringW value;
        EXPECT_EQ(manager->GetParameter(id, value, true), 0) << id;
        return CString::stringWithSCString(value);
    }
    int IntParam(int id)
    {
        // The start value is one that no test expects, so a call that leaves it untouched cannot
        // pass for a stored setting.
        int value = -99;
        EXPECT_EQ(manager->GetParameter(id, value, true), 0) << id;
        return value;
    }

    ConfigTest::CTempHome home;
    // The controller uses the factory through a raw pointer, so the factory has to outlive it.
    // Declaring it earlier gives that order on destruction too.
    std::unique_ptr<View::IViewFactory> factory;
    // Stays null in these tests, which is why the General pane's check box title names no chat
    // application.
    const IChatStatusControl* chat = nullptr;
    std::vector<std::string> helpKeys;
    std::unique_ptr<PreferencesController> controller;
};

TEST_P(Preferences, OpensOnGeneralThenKeepsThePaneLastChosen)
{
    Open();
    EXPECT_EQ(Window().title(), "General");
    View::IToolBar& bar = Find<View::IToolBar>("Preference panes");
    ASSERT_NE(bar.checkedItem(), nullptr);
    EXPECT_EQ(bar.checkedItem()->tag(), 3);
    Choose(0);
    EXPECT_EQ(Window().title(), "Account");
    EXPECT_EQ(Focused(), "SIP server");
    // Controls of a pane that is not showing cannot be found by name, so a test has to choose a
    // pane before it looks up the pane's fields.
    EXPECT_EQ(Window().findByAccessibleName("Show alerts for incoming calls"), nullptr);
    // Escape closes the window as its frame's close button does, from the focused field too.
    Window().sendKey(Key::Escape);
    EXPECT_FALSE(Window().isShown());
    // The same controller is shown again, so the pane it comes back with is the one it remembered,
    // not the General pane it opened on at first.
    controller->showWindow();
    EXPECT_EQ(Window().title(), "Account");
    EXPECT_EQ(bar.checkedItem()->tag(), 0);
    EXPECT_EQ(Focused(), "SIP server");
    Find<View::IButton>("Account help").click();
    // The help key is a value of its own and not the pane's tag: the Account pane has tag 0 but
    // asks for "2".
    EXPECT_EQ(helpKeys, std::vector<std::string>{"2"});
}

// What only the screen has (sizes): the Qt backend alone.
class PreferencesOnScreen : public Preferences {};

// On the screen the window keeps one size whichever pane shows: the largest pane's, from the first
// pane on.
TEST_P(PreferencesOnScreen, TheWindowKeepsOneSizeForEveryPane)
{
    Open();
    QWidget* window = View::qt::WindowWidget(Window());
    ASSERT_TRUE(window);
    // Qt applies layouts and resizes from its event queue, so pending events are run before each
    // measurement; otherwise the size read could be one about to change.
    QApplication::processEvents();
    const QSize first = window->size();
    // General is already showing, so the round begins with a real change of pane, visits all six
    // and ends with a return to one seen before.
    for (int tag : {0, 2, 6, 5, 4, 3, 0}) {
        SCOPED_TRACE(tag);
        Choose(tag);
        QApplication::processEvents();
        EXPECT_EQ(window->size(), first);
    }
    // Large enough for the largest: no pane is squeezed below what its controls take.
    Choose(2);
    QApplication::processEvents();
    EXPECT_GE(window->height(), window->minimumSizeHint().height());
}

TEST_P(Preferences, EachToolbarItemShowsItsPaneTitleAndFirstField)
{
    locator.typedUserPreferences().setChangeiChatStatus(true); // the General field is enabled
    Open();
    const std::map<int, std::pair<std::string, std::string>> table = {
        {0, {"Account", "SIP server"}},
        {2, {"Dialing Rules", "Outside line code"}},
        {3, {"General", "Status message"}},
        {4, {"Advanced", "Audio marking value"}},
        {5, {"Emergency", "Emergency number"}},
        {6, {"Directory", "Directory server"}},
    };
    // The map is walked in rising tag order, so General is reached from Dialing Rules and its
    // focus comes from a change of pane, not from the window's opening.
    for (const auto& [tag, expected] : table) {
        Choose(tag);
        EXPECT_EQ(Window().title(), expected.first) << tag;
        EXPECT_EQ(Focused(), expected.second) << tag;
    }
    // With no pane to show, the title falls back to the window's general one and no panel is put
    // up.
    controller->changeView(1); // an item without a pane
    EXPECT_EQ(Window().title(), "Orsavel Preferences");
    EXPECT_TRUE(Window().panels().empty());
}

TEST_P(Preferences, AccountTabOrderAndFieldsDisabledWhileLoggedIn)
{
    agent->storedAccount = AppTest::ValidAccount();
    // Set before the window opens, so the pane has to find the login by itself when shown, without
    // any notification.
    machine->connected = true;
    Open();
    Choose(0);
    const std::vector<std::string> fields = {"SIP server", "Extension", "Voice mail number", "Password", "Domain",
                                             "SIP mode", "Transport"};
    for (const std::string& name : fields)
        EXPECT_FALSE(Find(name).isEnabled()) << name;
    EXPECT_FALSE(Find("Account alert").isHidden());
    EXPECT_EQ(Find<ITextField>("SIP server").text(), "127.0.0.1");
    // text() gives the real value for editing, while displayedText() is what the screen shows; the
    // password must not appear in the latter.
    EXPECT_EQ(Find<ITextField>("Password").displayedText().find("secret-pw"), std::string::npos);

    machine->connected = false;
    // Changing the machine's flag tells the pane nothing; this notification is what makes it look
    // again, enable its fields and hide the alert.
    center().post(kUserDidDisconnect);
    EXPECT_TRUE(Find("Account alert").isHidden());
    std::vector<std::string> path;
    // The name is noted before each Tab, so seven rounds give the seven fields and the one noted
    // after the loop is where the last Tab lands, the help button. The first entry also shows that
    // the focus went to "SIP server" once the fields were enabled.
    for (size_t i = 0; i < fields.size(); ++i) {
        path.push_back(Focused());
        Window().sendKey(Key::Tab);
    }
    path.push_back(Focused());
    std::vector<std::string> expected = fields;
    expected.push_back("Account help");
    EXPECT_EQ(path, expected);
}

// The pane edits a copy: the user agent's account changes only when it takes the copy, which it
// does only while no login is under way.
TEST_P(Preferences, AccountEditsGoToTheUserAgentAsACopyOnlyWhileDisconnected)
{
    agent->storedAccount = AppTest::ValidAccount();
    // Kept to tell the object first handed out from its replacement: the later checks need the old
    // one unchanged as well as the new one changed.
    const WJAccountRef original = agent->storedAccount;
    Open();
    Choose(0);
    // A malformed address stays in the field with its reason, the focus with it, and nothing is handed over.
    for (const char* malformed : {"sip.example.test:99999", "sip.example.test:", "[::1"}) {
        // The three cases are a port above 65535, a colon with no port after it, and an IPv6
        // bracket that is not closed.
        TypeAndTab("SIP server", malformed);
        EXPECT_EQ(Find<ITextField>("SIP server").text(), malformed);
        EXPECT_FALSE(Find("SIP server problem").isHidden()) << malformed;
        EXPECT_EQ(Focused(), "SIP server") << malformed;
        EXPECT_TRUE(agent->accountsSet.empty()) << malformed;
    }
    // Blanks are removed inside the address too, not just at its ends: the one before the colon
    // goes, giving "sip.example.test:5070".
    TypeAndTab("SIP server", " sip.example.test :5070 ");
    EXPECT_EQ(Find<ITextField>("SIP server").text(), "sip.example.test:5070");
    EXPECT_TRUE(Find("SIP server problem").isHidden());
    // Exactly one hand-over in total, so none of the refused addresses was kept back and delivered
    // later.
    ASSERT_EQ(agent->accountsSet.size(), 1u);
    EXPECT_NE(agent->storedAccount, original);
    EXPECT_EQ(agent->storedAccount->sipProxy(), "sip.example.test:5070");
    // The field not edited has to come along in the copy; a new account built from the edited
    // field alone would lose the password.
    EXPECT_EQ(agent->storedAccount->password(), "secret-pw");
    EXPECT_EQ(original->sipProxy(), "127.0.0.1");

    // A pop-up has no end of editing: the choice itself hands the account over.
    Find<View::IPopUp>("Transport").chooseItem(2);
    EXPECT_EQ(agent->storedAccount->sipTransport(), 2);

    // The login begins while a field is being edited: nothing is handed over or changed.
    auto& domain = Find<ITextField>("Domain");
    Window().makeFirstResponder(domain);
    const WJAccountRef inUse = agent->storedAccount;
    const size_t handed = agent->accountsSet.size();
    domain.setText("other.test");
    // The flag is set without a notification, so the field is still enabled and Tab still ends an
    // edit. The pane therefore has to ask for the login state at the moment of handing over and
    // cannot rely on its fields being disabled.
    machine->connected = true;
    Window().sendKey(Key::Tab);
    EXPECT_EQ(agent->accountsSet.size(), handed);
    EXPECT_EQ(agent->storedAccount, inUse);
    EXPECT_EQ(inUse->sipDomain(), "example.test");
}

TEST_P(Preferences, WithoutAnAccountAnEditMakesOneHoldingThatField)
{
    Open();
    Choose(0);
    // The blank inside the number is dropped, so "40 01" is stored as "4001".
    TypeAndTab("Extension", "40 01");
    ASSERT_NE(agent->storedAccount, nullptr);
    EXPECT_EQ(agent->storedAccount->extension(), "4001");
    EXPECT_EQ(agent->storedAccount->sipProxy(), "");
}

TEST_P(Preferences, VoiceMailNumberFollowsItsNotificationEvenBeforeThePaneIsShown)
{
    agent->storedAccount = AppTest::ValidAccount();
    Open();
    // Posted while General is showing and the Account pane has not been chosen yet; the number
    // must still be there when it is.
    center().post("kVoiceMailNumberChanged", {}, {{"kVoiceMailNumber", std::string("8000")}});
    Choose(0);
    EXPECT_EQ(Find<ITextField>("Voice mail number").text(), "8000");
    // A notification that carries no number means there is none: the field and the stored account
    // are both emptied, not left at "8000".
    center().post("kVoiceMailNumberChanged");
    EXPECT_EQ(Find<ITextField>("Voice mail number").text(), "");
    EXPECT_EQ(agent->storedAccount->voiceMailExtension(), "");
}

TEST_P(Preferences, GeneralStoresBoxesInTheirActionAndTheMessageWhenLeft)
{
    Open();
    auto& alerts = Find<View::ICheckBox>("Show alerts for incoming calls");
    auto& manage = Find<View::ICheckBox>("Change chat status during calls");
    auto& message = Find<ITextField>("Status message");
    EXPECT_TRUE(alerts.state());
    EXPECT_FALSE(manage.state());
    EXPECT_FALSE(message.isEnabled());
    // No chat application is known here: the box names none rather than "?".
    EXPECT_EQ(manage.title(), "Change my chat status to busy when receiving or placing calls");
    // A check box stores its value in the click, with no need to leave it or close the window,
    // unlike the message field below.
    alerts.click();
    EXPECT_FALSE(locator.typedUserPreferences().displayAlertsForIncomingCalls());
    manage.click();
    EXPECT_TRUE(locator.typedUserPreferences().changeiChatStatus());
    ASSERT_TRUE(message.isEnabled());
    Window().makeFirstResponder(message);
    message.setText("In a meeting");
    controller->windowShouldClose(); // left in the field: stored as the window closes
    EXPECT_EQ(locator.typedUserPreferences().iChatStatusMessage(), "In a meeting");
    controller->showWindow();
    // Looked up again because the window was closed and shown since the earlier references were
    // taken.
    Find<View::ICheckBox>("Change chat status during calls").click();
    EXPECT_FALSE(Find("Status message").isEnabled());
}

// As the program has them, the preferences are written by the store worker: a box changed while the
// worker is held at a job answers at once, and the file has it only once the worker has run.
class PreferencesOnTheStoreWorker : public Preferences {
protected:
    void SetUp() override
    {
        // Set before the base SetUp, so the choice is already made when the fixture is built.
        withStoreWorker = true;
        Preferences::SetUp();
    }
};

TEST_P(PreferencesOnTheStoreWorker, AChangedBoxIsWrittenByTheWorkerNotByItsCaller)
{
    Open();
    const std::string file = locator.userPreferences().path();
    // The worker held at a job until released, also when the case fails before it is.
    struct Hold {
        std::mutex lock;
        std::condition_variable wake;
        bool go = false;
        void Release()
        {
            {
                // The flag changes under the lock the worker waits with, so the wake-up cannot
                // fall between its check and its sleep. Released before the worker even starts to
                // wait, the predicate is already true and it does not sleep.
                std::lock_guard<std::mutex> held(lock);
                go = true;
            }
            wake.notify_all();
        }
        // Without this, an early end of the test, by a failed assertion or a throw from Find,
        // would leave the worker waiting for good.
        ~Hold() { Release(); }
    } hold;
    storeWorker->run([&hold] {
        std::unique_lock<std::mutex> held(hold.lock);
        hold.wake.wait(held, [&hold] { return hold.go; });
    });
    Find<View::ICheckBox>("Show alerts for incoming calls").click();
    EXPECT_FALSE(locator.typedUserPreferences().displayAlertsForIncomingCalls());
    // A new UserDefaults on the same path reads what is in the file, whereas the locator's
    // preferences already answer with the changed value from memory.
    EXPECT_FALSE(UserDefaults(file).objectForKey("kAlertsForIncomingCalls").has_value())
        << "the window's thread wrote " << file;
    // The job being held still counts as pending, next to the write the click queued; more than
    // one write is allowed for.
    EXPECT_GE(storeWorker->pendingCount(), 2u) << "the hold and the write";
    hold.Release();
    // The write is queued behind the hold, so the file is read only after the worker has emptied
    // its queue.
    ASSERT_TRUE(storeWorker->waitUntilIdle());
    const auto written = UserDefaults(file).objectForKey("kAlertsForIncomingCalls");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->get<bool>() != nullptr && *written->get<bool>(), false);
}

TEST_P(Preferences, AFieldLeftWhenAnotherWindowBecomesActiveIsStored)
{
    Open();
    Choose(5);
    auto& number = Find<ITextField>("Emergency number");
    Window().makeFirstResponder(number);
    number.setText(" 112 (EU) ");
    // Showing a second window takes the activation from the first, which ends the editing there
    // without a key press or a close.
    auto other = factory->makeWindow("Main window");
    other->addButton("Call");
    other->show();
    EXPECT_EQ(Param(Config::eEmergencyNumber), " 112 (EU) "); // as typed
}

TEST_P(Preferences, DirectoryPasswordIsSealedAndAnonymousEmptiesTheLogin)
{
    Open();
    Choose(6);
    TypeAndTab("Directory server", "ldap.example.test:389 ");
    EXPECT_EQ(Find<ITextField>("Directory server").text(), "ldap.example.test389");
    // Entry 1 asks for a login, so the user and password fields become usable; entry 0, chosen
    // further down, is the anonymous one.
    Find<View::IPopUp>("Authentication").chooseItem(1);
    ASSERT_TRUE(Find("Directory user").isEnabled());
    TypeAndTab("Directory user", "cn=reader");
    TypeAndTab("Directory password", "Pa55-word");
    TypeAndTab("Directory port", "");
    LDAPCredentials& c = *locator.ldapCredentials();
    EXPECT_EQ(c.user(), "cn=reader");
    EXPECT_EQ(c.password(), "Pa55-word");
    // An emptied port is stored as empty and does not fall back to a default number.
    EXPECT_EQ(c.port(), "");
    // Writes the preferences out now, so that the file read next holds what was just typed. The
    // user name found in it shows that the login was written, which gives the password's absence
    // its meaning.
    ASSERT_TRUE(locator.userPreferences().synchronize());
    const std::string file = AppTest::ReadFile(locator.userPreferences().path());
    EXPECT_NE(file.find("cn=reader"), std::string::npos);
    EXPECT_EQ(file.find("Pa55-word"), std::string::npos);

    Find<View::IPopUp>("Authentication").chooseItem(0);
    EXPECT_EQ(c.authType(), 0);
    // Either an absent value or an empty one counts as cleared here.
    EXPECT_EQ(c.user().value_or(""), "");
    EXPECT_EQ(c.password().value_or(""), "");
    EXPECT_FALSE(Find("Directory user").isEnabled());
    EXPECT_EQ(Find<ITextField>("Directory password").text(), "");
    Find<View::IPopUp>("Search scope").chooseItem(2);
    // The credentials hold the scope's tag and not its place in the pop-up, so the index goes
    // through kScopeTags.
    EXPECT_EQ(c.searchScope(), LDAPPreferences::kScopeTags[2]);
}

// Every end of editing of a dialling field announces the group, so the core reads its rules again.
TEST_P(Preferences, DialingRulesAreCleanedStoredAndAnnounced)
{
    Open();
    Choose(2);
    EXPECT_EQ(Find<ITextField>("Outside line code").text(), "9");
    EXPECT_EQ(Find<ITextField>("International code").text(), "011");
    // Announcements made while opening also count, so the tests compare with a number taken just
    // before the step and not with zero.
    long announced = Count("ua:configUpdate DialPlan");
    TypeAndTab("Outside line code", "8 (outside)");
    EXPECT_EQ(Find<ITextField>("Outside line code").text(), "8");
    EXPECT_EQ(Param(Config::eDialPlanOutsideLineAccessCode), "8");
    // More than one announcement is accepted for a field; the clicks below are held to an exact
    // number.
    EXPECT_GT(Count("ua:configUpdate DialPlan"), announced);

    auto& include = Find<View::ICheckBox>("Include area code");
    TypeAndTab("Area code", "303");
    EXPECT_TRUE(include.isEnabled());
    // Tab has put the focus on some other control, and leaving a field announces the group. Moving
    // to the box first gets that over with before the count is taken, so the click accounts for
    // exactly one more.
    Window().makeFirstResponder(include);
    announced = Count("ua:configUpdate DialPlan");
    include.click();
    EXPECT_EQ(Param(Config::eDialPlanLocalCallPrefix), "303");
    EXPECT_EQ(Count("ua:configUpdate DialPlan"), announced + 1);
    TypeAndTab("Area code", "");
    // Without an area code there is nothing to include, so the box is both disabled and unchecked.
    EXPECT_FALSE(include.isEnabled());
    EXPECT_FALSE(include.state());
    // Kept as the area code left it: the prefix does not follow.
    EXPECT_EQ(Param(Config::eDialPlanLocalCallPrefix), "303");

    auto& enable = Find<View::ICheckBox>("Use dialing rules");
    ASSERT_TRUE(enable.state());
    Window().makeFirstResponder(enable);
    announced = Count("ua:configUpdate DialPlan");
    enable.click();
    EXPECT_EQ(IntParam(Config::eUserEnableDialingRules), 0);
    EXPECT_FALSE(Find("Outside line code").isEnabled());
    EXPECT_FALSE(include.isEnabled());
    // Switching the rules off stores its own setting and does not announce the DialPlan group; the
    // codes typed before stay in the configuration, ready for switching on again.
    EXPECT_EQ(Count("ua:configUpdate DialPlan"), announced);
    EXPECT_EQ(Param(Config::eDialPlanOutsideLineAccessCode), "8");
}

TEST_P(Preferences, MarkingsOutOfRangeAreRefusedInTheField)
{
    Open();
    Choose(4);
    auto& audio = Find<ITextField>("Audio marking value");
    EXPECT_EQ(audio.text(), "46");
    // A marking has to be a whole number from 1 to 63: the list has zero, a negative, the first
    // value too large, a word, and a number followed by letters. Each one leaves the stored 46
    // alone and the focus in the field.
    for (const char* refused : {"0", "-5", "64", "high", "12abc"}) {
        Window().makeFirstResponder(audio);
        audio.setText(refused);
        Window().sendKey(Key::Tab);
        EXPECT_EQ(Focused(), "Audio marking value") << refused;
        EXPECT_EQ(IntParam(Config::eTosControl), 46) << refused;
    }
    // The last refusal left the focus here, so the text can be replaced directly. 63 is the
    // largest value taken.
    audio.setText("63");
    Window().sendKey(Key::Tab);
    EXPECT_EQ(IntParam(Config::eTosControl), 63);
    EXPECT_NE(Focused(), "Audio marking value");

    auto& video = Find<View::IRadioGroup>("Video marking");
    EXPECT_EQ(video.selectedTag(), AdvancedPreferences::kValueTag);
    // This is how 0 gets stored, since typing it is refused: the choice writes it at once and
    // disables the field.
    video.choose(AdvancedPreferences::kNoMarkingTag);
    EXPECT_EQ(IntParam(Config::eDscpForVideo), 0);
    EXPECT_EQ(Find<ITextField>("Video marking value").text(), "0");
    EXPECT_FALSE(Find("Video marking value").isEnabled());
    video.choose(AdvancedPreferences::kValueTag);
    EXPECT_EQ(IntParam(Config::eDscpForVideo), 0); // nothing until a value is entered
    EXPECT_EQ(Focused(), "Video marking value");
    // Choosing the value entry has already put the focus in this field, so Tab ends the edit
    // without another makeFirstResponder.
    Find<ITextField>("Video marking value").setText("36");
    Window().sendKey(Key::Tab);
    EXPECT_EQ(IntParam(Config::eDscpForVideo), 36);

    auto& logging = Find<View::ICheckBox>("Application logging");
    // The starting state is read and not assumed; the click must store its opposite.
    const bool was = logging.state();
    logging.click();
    EXPECT_EQ(IntParam(Config::eDebugEnabled), was ? 0 : 1);
}

// A refused value keeps the focus but does not keep the window open.
TEST_P(Preferences, TheWindowClosesWithARefusedMarking)
{
    Open();
    Choose(4);
    // 99 is above the upper limit of 63, so it stays in the field and the stored value remains 24
    // even after the window has closed.
    TypeAndTab("Signalling marking value", "99");
    EXPECT_EQ(Focused(), "Signalling marking value");
    controller->windowShouldClose();
    EXPECT_FALSE(Window().isShown());
    EXPECT_EQ(IntParam(Config::eDscpForSignaling), 24);
}

// The generator uses the parameter itself as the end of the test's name, so a parameter may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, Preferences, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });
// Tests belong to the fixture they are written for, so each derived fixture needs an instantiation
// of its own and does not run the base fixture's tests again.
INSTANTIATE_TEST_SUITE_P(Backends, PreferencesOnTheStoreWorker, ::testing::Values("headless"),
                         [](const auto& info) { return info.param; });
// Headless views have no QWidget to measure, so this fixture is given the Qt backend alone.
INSTANTIATE_TEST_SUITE_P(Backends, PreferencesOnScreen, ::testing::Values("qt"),
                         [](const auto& info) { return info.param; });

} // namespace
