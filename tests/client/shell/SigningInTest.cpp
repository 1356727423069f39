// The first start's windows and the per-start upgrade: the licence record per version, the licence
// window and the account set-up window driven by keys (on the headless views and on Qt with the
// offscreen platform), the SIP controller migration over a real configuration, and the directory
// password sealed under the configuration's key.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "../../useragent/ConfiguredTest.h"
#include "Client/AccountSetupController.h"
#include "Client/ClientUpgrade.h"
#include "Client/Eula.h"
#include "Client/EulaWindowController.h"
#include "Client/platform/Localizer.h"
#include "Client/WJConfigurationManager.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"
#include "../views/QtOffscreen.h"
#include "ScriptedUserAgent.h"
#include "config/ConfigParameters.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

using namespace Client;
using namespace Client::View;

namespace {


std::filesystem::path TempDir()
{
    char pattern[] = "/tmp/orsavel-shell-XXXXXX";
    return ::mkdtemp(pattern);
}

TEST(EulaRecord, EachVersionIsAskedOnceAndEarlierAcceptancesStay)
{
    const auto dir = TempDir();
    const std::string file = (dir / "userdefaults.xml").string();
    {
        UserDefaults defaults(file);
        Eula eula(defaults, "1.0.0");
        EXPECT_FALSE(eula.accepted());
        eula.accept();
        EXPECT_TRUE(eula.accepted());
    }
    {
        UserDefaults defaults(file); // a later start of the same version
        EXPECT_TRUE(Eula(defaults, "1.0.0").accepted());
        Eula update(defaults, "1.1.0");
        EXPECT_FALSE(update.accepted());
        update.accept();
    }
    UserDefaults defaults(file);
    const auto record = defaults.dictionaryForKey(Eula::kEulaInfo);
    EXPECT_EQ(record, (DefaultsValue::Dictionary{{"1.0.0", true}, {"1.1.0", true}}));
    // A record that is not a dictionary reads as not accepted and is replaced by accepting.
    defaults.setObject(Eula::kEulaInfo, "damaged");
    Eula again(defaults, "1.1.0");
    EXPECT_FALSE(again.accepted());
    again.accept();
    EXPECT_TRUE(again.accepted());
    // The running version is the project's.
    EXPECT_EQ(Eula(defaults).version(), kOrsavelVersion);
    std::filesystem::remove_all(dir);
}

// Both backends: the user's keys, and the answer to a modal alert given while it runs.
class SigningIn : public ::testing::TestWithParam<std::string> {
protected:
    SigningIn()
    {
        if (GetParam() == "qt")
            views = std::make_unique<QtViewFactory>();
        else
            views = std::make_unique<HeadlessViewFactory>();
    }
    // The next modal alert hears the key.
    void AnswerModalWith(Key key)
    {
        if (GetParam() == "qt") {
            QTimer::singleShot(0, [key] {
                QWidget* modal = QApplication::activeModalWidget();
                ASSERT_NE(modal, nullptr);
                QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
                const int code = key == Key::Return ? Qt::Key_Return : Qt::Key_Escape;
                QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, key == Key::Return ? "\r" : "");
                QApplication::sendEvent(target, &press);
                QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier);
                QApplication::sendEvent(target, &release);
            });
            return;
        }
        static_cast<HeadlessViewFactory&>(*views).setAlertResponder([key](IAlert& a) { a.sendKey(key); });
    }
    // Clicks the second button of the next modal alert.
    void AnswerModalWithSecondButton()
    {
        if (GetParam() == "qt") {
            QTimer::singleShot(0, [] {
                QWidget* modal = QApplication::activeModalWidget();
                ASSERT_NE(modal, nullptr);
                for (QPushButton* b : modal->findChildren<QPushButton*>())
                    if (b->accessibleName() == "Quit")
                        b->click();
            });
            return;
        }
        static_cast<HeadlessViewFactory&>(*views).setAlertResponder([](IAlert& a) { a.buttons()[1]->click(); });
    }

    std::unique_ptr<IViewFactory> views;
    Localizer texts{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "en"};
};

struct Accepted final : EulaWindowDelegate {
    int count = 0;
    void eulaDidAccept() override { ++count; }
};

struct Record final : IEula {
    bool yes = false;
    bool accepted() override { return yes; }
    void accept() override { yes = true; }
};

TEST_P(SigningIn, TheLicenceIsAcceptedByReturnOrAfterDecliningByTheFirstButton)
{
    const std::string agreement =
        EulaWindowController::agreementText(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources", "de");
    ASSERT_NE(agreement.find("LICENCE AGREEMENT"), std::string::npos); // the English text beneath German
    struct Case {
        const char* how;
        bool decline;
        bool secondButton;
        bool accepted;
    };
    for (const Case c : {Case{"Return", false, false, true}, Case{"Decline, then Return", true, false, true},
                         Case{"Decline, then Quit", true, true, false}}) {
        SCOPED_TRACE(c.how);
        Record record;
        Accepted delegate;
        int quits = 0;
        EulaWindowController controller({views.get(), &record, &texts, agreement, [&] { ++quits; }, {}});
        controller.setEulaWindowDelegate(&delegate);
        controller.showWindow();
        IWindow& w = *controller.window();
        // Each paragraph one line, for the view to wrap at its own width.
        EXPECT_EQ(controller.eulaTextView()->text(), reflowParagraphs(agreement));
        EXPECT_EQ(controller.eulaTextView()->text().find(" licence to install and use this copy\nof Orsavel"), std::string::npos);
        if (!c.decline) {
            w.sendKey(Key::Return);
        } else {
            w.sendKey(Key::Tab);
            ASSERT_EQ(w.focusedControl(), controller.declineButton());
            if (c.secondButton)
                AnswerModalWithSecondButton();
            else
                AnswerModalWith(Key::Return);
            w.sendKey(Key::Space);
        }
        EXPECT_EQ(record.yes, c.accepted);
        EXPECT_EQ(delegate.count, c.accepted ? 1 : 0);
        EXPECT_EQ(quits, c.accepted ? 0 : 1);
        EXPECT_EQ(w.isShown(), !c.accepted);
        if (!c.accepted) {
            EXPECT_FALSE(controller.acceptButton()->isEnabled());
            EXPECT_FALSE(controller.declineButton()->isEnabled());
        }
    }
}

TEST_P(SigningIn, ANewVersionAsksAgainAndKeepsBothRecords)
{
    const auto dir = TempDir();
    UserDefaults defaults((dir / "userdefaults.xml").string());
    for (const char* version : {"1.0.0", "1.1.0"}) {
        SCOPED_TRACE(version);
        Eula eula(defaults, version);
        ASSERT_FALSE(eula.accepted()); // the window is shown
        Accepted delegate;
        EulaWindowController controller({views.get(), &eula, &texts, "The agreement.", {}, {}});
        controller.setEulaWindowDelegate(&delegate);
        controller.showWindow();
        controller.window()->sendKey(Key::Return);
        EXPECT_TRUE(eula.accepted());
        EXPECT_EQ(delegate.count, 1);
    }
    EXPECT_EQ(UserDefaults((dir / "userdefaults.xml").string()).dictionaryForKey(Eula::kEulaInfo),
              (DefaultsValue::Dictionary{{"1.0.0", true}, {"1.1.0", true}}));
    std::filesystem::remove_all(dir);
}

TEST_P(SigningIn, AccountSetUpMarksEmptyFieldsAndSavesACleanedAccount)
{
    ShellTest::Journal journal;
    ShellTest::ScriptedUserAgent ua(journal);
    int quits = 0;
    AccountSetupController controller({views.get(), &ua, [&] { ++quits; }, {}, {}});
    controller.showWindow();
    IWindow& w = *controller.window();
    const AccountSetupLayout& l = controller.layout();
    auto markers = [&] {
        std::string shown;
        for (IImageView* m : {l.serverMarker, l.extensionMarker, l.passwordMarker, l.domainMarker})
            shown += m->isHidden() ? '-' : '!';
        return shown;
    };
    EXPECT_EQ(markers(), "----");
    EXPECT_EQ(l.serverMarker->imageName(), kRequiredFieldMarker);

    struct Case {
        const char* server;
        const char* extension;
        const char* password;
        const char* domain;
        const char* markers;
        const char* focused;
    };
    const Case refused[] = {
        {"", "", "", "", "!!!!", "Server"},
        {"", "4001", "", "example.test", "!-!-", "Server"},
        {"   ", "4001", "pw", "", "!--!", "Server"}, // spaces only are cleaned away
        // Malformed: no marker, the reason shown and the cursor in the server field.
        {"[192.0.2.1]", "4001", "pw", "example.test", "----", "Server"},
        {"192.0.2.1:", "4001", "pw", "example.test", "----", "Server"},
        {"192.0.2.1", "4001", "", "example.test", "--!-", "Password"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(std::string(c.markers));
        l.server->setText(c.server);
        l.extension->setText(c.extension);
        l.password->setText(c.password);
        l.domain->setText(c.domain);
        w.makeFirstResponder(*l.voiceMailExtension);
        w.sendKey(Key::Return);
        EXPECT_EQ(markers(), c.markers);
        ASSERT_NE(w.focusedControl(), nullptr);
        EXPECT_EQ(w.focusedControl()->accessibleName(), c.focused);
        EXPECT_TRUE(ua.accountsSet.empty());
        EXPECT_TRUE(w.isShown());
        EXPECT_EQ(l.serverProblem->isHidden(), std::string(c.server).find_first_of("[:") == std::string::npos)
            << l.serverProblem->text();
    }
    // The password left empty has the focus: its mark goes with the first character typed.
    w.typeCharacter(U'p');
    EXPECT_EQ(markers(), "----");
    EXPECT_EQ(l.password->text(), "p");

    // Blanks go from the server, its port stays; only the voice-mail extension left empty.
    l.server->setText(" 192.0.2.1 :5070 ");
    l.extension->setText("4001");
    l.password->setText("s3cret pass");
    l.domain->setText("example.test");
    l.voiceMailExtension->setText("");
    l.mode->selectItem(1);
    l.transport->selectItem(2);
    w.sendKey(Key::Return);
    EXPECT_EQ(markers(), "----");
    ASSERT_EQ(ua.accountsSet.size(), 1u);
    const WJAccount& a = *ua.accountsSet[0];
    EXPECT_EQ(a.sipProxy(), "192.0.2.1:5070");
    EXPECT_EQ(l.server->text(), a.sipProxy());
    EXPECT_TRUE(l.serverProblem->isHidden());
    EXPECT_EQ(a.extension(), "4001");
    EXPECT_EQ(a.password(), "s3cret pass");
    EXPECT_EQ(a.sipDomain(), "example.test");
    EXPECT_EQ(a.voiceMailExtension(), "");
    EXPECT_EQ(a.sipMode(), 1);
    EXPECT_EQ(a.sipTransport(), 2);
    EXPECT_TRUE(a.isValid());
    EXPECT_FALSE(w.isShown());
    EXPECT_EQ(quits, 0);
    // Escape is the window's Quit.
    controller.showWindow();
    w.sendKey(Key::Escape);
    EXPECT_EQ(quits, 1);
}

// A site's (or the demo's) account in a private file fills the fields, and Save takes it as it
// stands; a file others may read, a link, one too long or none suggests nothing.
TEST_P(SigningIn, AccountSetUpStartsWithTheAccountOfAPrivateFile)
{
    char pattern[] = "/tmp/orsavel-setup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string file = (dir / "account-setup.conf").string();
    const auto write = [&](const std::string& text, mode_t mode) {
        std::filesystem::remove(file);
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
        ::chmod(file.c_str(), mode);
    };
    write("server=127.0.0.1\nextension = 1001\ndomain=orsavel.demo\npassword=pa=ss word\n# note\ncolour=blue\n", 0600);
    const AccountSetupController::Suggestion suggested = AccountSetupController::suggestionFromFile(file);
    EXPECT_EQ(suggested.server, "127.0.0.1");
    EXPECT_EQ(suggested.extension, "1001");
    EXPECT_EQ(suggested.domain, "orsavel.demo");
    EXPECT_EQ(suggested.password, "pa=ss word");

    const auto nothing = [&](const char* what) {
        const AccountSetupController::Suggestion s = AccountSetupController::suggestionFromFile(file);
        EXPECT_TRUE(s.server.empty() && s.extension.empty() && s.domain.empty() && s.password.empty()) << what;
    };
    write("server=127.0.0.1\npassword=x\n", 0644);
    nothing("readable by others");
    write("server=127.0.0.1\npassword=x\n" + std::string(5000, '#'), 0600);
    nothing("over 4 KiB");
    write("server=127.0.0.1\npassword=x\n", 0600);
    std::filesystem::rename(file, dir / "real.conf");
    std::filesystem::create_symlink(dir / "real.conf", file);
    nothing("a link");
    std::filesystem::remove(file);
    nothing("no file");
    std::filesystem::remove_all(dir);

    ShellTest::Journal journal;
    ShellTest::ScriptedUserAgent ua(journal);
    AccountSetupController controller({views.get(), &ua, [] {}, suggested, {}, nullptr});
    controller.showWindow();
    const AccountSetupLayout& l = controller.layout();
    EXPECT_EQ(l.server->text(), "127.0.0.1");
    EXPECT_EQ(l.password->text(), "pa=ss word");
    controller.window()->sendKey(Key::Return);
    ASSERT_EQ(ua.accountsSet.size(), 1u);
    const WJAccount& a = *ua.accountsSet[0];
    EXPECT_EQ(a.sipProxy(), "127.0.0.1");
    EXPECT_EQ(a.extension(), "1001");
    EXPECT_EQ(a.sipDomain(), "orsavel.demo");
    EXPECT_EQ(a.password(), "pa=ss word");
}

// Settings whose account cannot be used as it stands: the set-up starts from what was read (before
// the suggestion's), says why the password is missing, and marks what is to be typed again.
TEST_P(SigningIn, AccountSetUpStartsFromAStoredAccountAndSaysWhyItsPasswordIsMissing)
{
    auto read = std::make_shared<WJAccount>();
    read->setSipProxy("pbx.example.test:5080");
    read->setSipTransport(2);
    read->setExtension("2002");
    read->setSipDomain("example.test");
    read->setSipMode(1);
    read->setVoiceMailExtension("8000");
    const struct {
        WJStoredAccount::Password password;
        const char* says;
    } cases[] = {
        {WJStoredAccount::Password::KeyNotPrivate, "can be read by other users"},
        {WJStoredAccount::Password::KeyMissing, "is missing"},
        {WJStoredAccount::Password::KeyUnusable, "is not a usable key"},
        {WJStoredAccount::Password::OtherKey, "sealed with a key other than"},
        {WJStoredAccount::Password::Read, "incomplete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        ShellTest::Journal journal;
        ShellTest::ScriptedUserAgent ua(journal);
        int quits = 0;
        AccountSetupController::Environment e{views.get(), &ua, [&] { ++quits; }, {"127.0.0.1", "1001", "orsavel.demo", ""},
                                              {read, c.password, "/home/u/.config/orsavel/configcache.key"}, &texts};
        AccountSetupController controller(e);
        controller.showWindow();
        const AccountSetupLayout& l = controller.layout();
        EXPECT_EQ(l.server->text(), "pbx.example.test:5080");
        EXPECT_EQ(l.extension->text(), "2002");
        EXPECT_EQ(l.domain->text(), "example.test");
        EXPECT_EQ(l.voiceMailExtension->text(), "8000");
        EXPECT_EQ(l.mode->selectedIndex(), 1);
        EXPECT_EQ(l.transport->selectedIndex(), 2);
        EXPECT_EQ(l.password->text(), "");
        ASSERT_FALSE(l.notice->isHidden());
        EXPECT_NE(l.notice->text().find(c.says), std::string::npos) << l.notice->text();
        if (c.password != WJStoredAccount::Password::Read) {
            EXPECT_NE(l.notice->text().find("/home/u/.config/orsavel/configcache.key"), std::string::npos);
            EXPECT_NE(l.notice->text().find("Type the password again"), std::string::npos);
        }
        EXPECT_FALSE(l.passwordMarker->isHidden());
        ASSERT_NE(controller.window()->focusedControl(), nullptr);
        EXPECT_EQ(controller.window()->focusedControl(), l.password);
        // The password typed, Save hands over the account as read with it.
        l.password->setText("again");
        controller.window()->sendKey(Key::Return);
        ASSERT_EQ(ua.accountsSet.size(), 1u);
        EXPECT_EQ(ua.accountsSet[0]->sipProxy(), "pbx.example.test:5080");
        EXPECT_EQ(ua.accountsSet[0]->password(), "again");
        EXPECT_EQ(ua.accountsSet[0]->sipTransport(), 2);
        EXPECT_EQ(quits, 0);
    }
    // The settings name the server (with UDP) and the domain, the suggestion the rest: nothing is
    // missing, so no line and no mark, and the transport is the settings'.
    {
        auto partial = std::make_shared<WJAccount>();
        partial->setSipProxy("127.0.0.1");
        partial->setSipTransport(0);
        partial->setSipDomain("orsavel.demo");
        ShellTest::Journal journal;
        ShellTest::ScriptedUserAgent ua(journal);
        AccountSetupController::Environment e{views.get(), &ua, [] {}, {"127.0.0.1", "1001", "orsavel.demo", "pw"},
                                              {partial, WJStoredAccount::Password::Read, ""}, &texts};
        AccountSetupController controller(e);
        controller.showWindow();
        const AccountSetupLayout& l = controller.layout();
        EXPECT_TRUE(l.notice->isHidden()) << l.notice->text();
        for (const View::IImageView* marker : {l.serverMarker, l.extensionMarker, l.passwordMarker, l.domainMarker})
            EXPECT_TRUE(marker->isHidden());
        EXPECT_EQ(l.transport->selectedIndex(), 0);
        controller.window()->sendKey(Key::Return);
        ASSERT_EQ(ua.accountsSet.size(), 1u);
        EXPECT_EQ(ua.accountsSet[0]->sipTransport(), 0);
        EXPECT_EQ(ua.accountsSet[0]->extension(), "1001");
    }
    // Nothing stored: the suggestion, and no notice.
    ShellTest::Journal journal;
    ShellTest::ScriptedUserAgent ua(journal);
    AccountSetupController::Environment e{views.get(), &ua, [] {}, {"127.0.0.1", "1001", "orsavel.demo", "pw"}, {}, &texts};
    AccountSetupController controller(e);
    controller.showWindow();
    EXPECT_EQ(controller.layout().server->text(), "127.0.0.1");
    EXPECT_TRUE(controller.layout().notice->isHidden());
    EXPECT_TRUE(controller.layout().serverMarker->isHidden());
}

// A licence text that cannot be read is an error the user reads, with nothing to accept: Return
// and the one button quit, and Accept cannot be reached however it is asked for.
TEST_P(SigningIn, AnUnreadableLicenceIsShownAsAnErrorWithoutAccept)
{
    const auto dir = TempDir();
    std::filesystem::create_directories(dir / "en");
    const struct {
        const char* what;
        std::function<void()> make;
        const char* why;
    } cases[] = {
        {"missing", [] {}, "No such file or directory"},
        {"a folder in its place", [&] { std::filesystem::create_directories(dir / "en/EULA.txt"); }, "EULA.txt"},
        {"empty", [&] { std::ofstream(dir / "en/EULA.txt").flush(); }, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "en/EULA.txt");
        c.make();
        std::string problem;
        const std::string agreement = EulaWindowController::agreementText(dir.string(), "de", &problem);
        EXPECT_EQ(agreement, "");
        EXPECT_NE(problem.find((dir / "en/EULA.txt").string()), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.why), std::string::npos) << problem;
        Record record;
        Accepted delegate;
        int quits = 0;
        EulaWindowController controller({views.get(), &record, &texts, agreement, [&] { ++quits; }, problem});
        controller.setEulaWindowDelegate(&delegate);
        controller.showWindow();
        EXPECT_NE(controller.eulaTextView()->text().find("cannot be read"), std::string::npos);
        EXPECT_NE(controller.eulaTextView()->text().find(problem), std::string::npos);
        EXPECT_TRUE(controller.acceptButton()->isHidden());
        controller.acceptEula();
        EXPECT_FALSE(record.yes);
        controller.window()->sendKey(Key::Return);
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(delegate.count, 0);
        EXPECT_FALSE(record.yes);
    }
    // Unreadable for this user, as a package built under umask 077 leaves its files to root.
    if (::geteuid() != 0) {
        std::ofstream(dir / "en/EULA.txt") << "An agreement.";
        ::chmod((dir / "en/EULA.txt").c_str(), 0);
        std::string problem;
        EXPECT_EQ(EulaWindowController::agreementText(dir.string(), "en", &problem), "");
        EXPECT_NE(problem.find("Permission denied"), std::string::npos) << problem;
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Backends, SigningIn, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

// The migration over a real configuration manager: before the user agent has started the controller
// list is empty, so it acts at the second run of a start.
class Upgrade : public UserAgentTest::CConfiguredTest {
protected:
    ShellTest::Journal journal;
    ShellTest::ScriptedUserAgent ua{journal};
};

TEST_F(Upgrade, TheFirstControllerBecomesThePreferredServerAtTheSecondRunOnly)
{
    ClientUpgrade first(&ua);
    EXPECT_FALSE(first.needsUpgrade());
    first.upgrade();
    EXPECT_EQ(ua.configCacheClears, 0);
    // The started core has read the old installation's controllers.
    ASSERT_EQ(manager->SetParameter(Config::eSipControllerList,
                                    L"a.example.test:5061;transport=tls,b.example.test:5061;transport=tls"),
              0);
    ClientUpgrade second(&ua);
    ASSERT_TRUE(second.needsUpgrade());
    second.upgrade();
    EXPECT_EQ(ua.configCacheClears, 1);
    EXPECT_NE(Parameter(Config::eUserPreferredSipController).find("a.example.test"), std::string::npos);
    EXPECT_EQ(Parameter(Config::eSipControllerList).find("b.example.test"), std::string::npos);
    // A preferred server set: nothing more to do.
    ClientUpgrade third(&ua);
    EXPECT_FALSE(third.needsUpgrade());
    third.upgrade();
    EXPECT_EQ(ua.configCacheClears, 1);
}

TEST_F(Upgrade, TheDirectoryPasswordIsSealedUnderTheConfigurationsKey)
{
    EXPECT_EQ(WJConfigurationManager::encryptString(""), "");
    const std::string sealed = WJConfigurationManager::encryptString("bind-secret");
    ASSERT_FALSE(sealed.empty());
    EXPECT_EQ(sealed.find("bind-secret"), std::string::npos);
    EXPECT_NE(sealed, WJConfigurationManager::encryptString("bind-secret")); // a fresh nonce each time
    EXPECT_EQ(WJConfigurationManager::decryptString(sealed), "bind-secret");
    struct stat st {};
    ASSERT_EQ(::stat(home.KeyFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Texts that do not open read as empty: altered, in clear, or sealed under another key.
    std::string altered = sealed;
    altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';
    for (const std::string& text : {altered, std::string("bind-secret"), std::string("!!!!")})
        EXPECT_EQ(WJConfigurationManager::decryptString(text), "") << text;
    std::filesystem::remove(home.KeyFile());
    EXPECT_EQ(WJConfigurationManager::decryptString(sealed), "");
    EXPECT_FALSE(WJConfigurationManager::ldapConfiguration().has_value());
}

} // namespace
