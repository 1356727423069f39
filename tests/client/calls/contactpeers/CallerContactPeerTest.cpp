// The caller's contact and the transfer sheet's completions over the real address book and
// directory, through the real user agent service and core against Kamailio, sipp and slapd, on Qt's
// offscreen platform. A contact made in the contact editor, with a picture, calls (sipp from its
// number): the alert and the answered call's panel show its picture and name; their screenshots are
// written for a reader (ORSAVEL_SHOT_DIR, else the test's folder). The transfer sheet completes a
// typed name from the address book and from slapd (the directory of the LDAP tests), and the
// completion picked, from either, is the REFER's target (whom the transferee then calls).

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <any>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "../../../peers/RegisterContact.h"
#include "../../../peers/Slapd.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "../../ServiceLoopSupport.h"
#include "../../contacts/ContactsTestSupport.h"
#include "../../views/QtFileChooser.h"
#include "../../views/QtOffscreen.h"
#include "Client/Calls/AcceptRejectAlertController.h"
#include "Client/Calls/CallContactStores.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/Transfer.h"
#include "Client/Contacts/ABAddressBookWJHelpers.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/Contacts/LDAPCredentials.h"
#include "Client/ContactsUI/ContactViewFactory.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtImageCodec.h"
#include "Client/view/qt/QtViews.h"
#include "useragent/Calls/WJCall.h"

namespace {

using namespace Client;

// ORSAVEL_TEST_DIR is a string macro set by the build, so the scenario files kept beside this test
// are found whatever directory the test runs from.
std::string Here(const char* name) { return std::string(ORSAVEL_TEST_DIR) + "/" + name; }

// One server, agent and login shared by the suite's tests, since starting them is slow. Members
// are destroyed in reverse order, so the delegate, which is built from center and parties, goes
// before both of them.
struct World {
    peertest::CoreOnCallServer core;
    RunLoop loop;
    NotificationCenter center;
    ContactCallParty parties;
    std::unique_ptr<WJUserAgentDelegate> delegate;
    // The call of the latest notification that carried one, an ended call included. A test reads
    // it right after the wait for its own call, before another call can replace it.
    WJCallRef lastCall;
    // Names are appended and never removed while the suite runs. A test notes the size before it
    // acts and searches from that index, so the same name heard in an earlier test cannot satisfy
    // its wait.
    std::vector<std::string> heard;
    std::vector<ObserverToken> observers;
    std::string certsDir;
    std::unique_ptr<peertest::TestCertificates> certs;
};
World* g_World = nullptr;

// The fixture's address book, windows and call environment are new for each test, while World
// stays. Whatever World is given that points into the fixture has to be taken back in TearDown.
class CallerContact : public ::testing::Test {
protected:
    // A failed start returns early with World half filled: no delegate or no certificates. Nothing
    // is reported here; SetUp reads core.missing, core.failure and certs before a test touches the
    // rest.
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        // alice is the client under test, carol the transferee and 20001 the transfer target. The
        // number 20002 of the first test has no account here; it is just what that test's sipp
        // gives as its caller.
        if (!w.core.StartServer("orsavel-callercontact", "../../../useragent/peers/service-kamailio.cfg",
                                {{"alice", "s3cret"}, {"carol", "carolpw"}, {"20001", "20001pw"}}))
            return;
        // The observer captures name by value, because the loop variable changes with each round,
        // and w by reference, because the World it refers to lives on the heap and outlasts this
        // function.
        for (const char* name : {"kCallIncoming", "kCallEstablished", "kCallOnHold", "kCallEnded", "kLoginSuccess",
                                 "kUserAgentDidInitialize"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Notification& n) {
                w.heard.push_back(name);
                // The pointer form of any_cast gives null when the notification's object is of
                // another type, so a notification without a call is still logged but leaves
                // lastCall as it was.
                if (const auto* call = std::any_cast<WJCallRef>(&n.object))
                    w.lastCall = *call;
            }));
        // The far party's name comes from the address book the process has open, as in the program.
        w.delegate = std::make_unique<WJUserAgentDelegate>(w.center, w.parties);
        // The search starts at index 0, so the notification counts even if it arrives before the
        // wait begins.
        if (!w.core.StartAgent(w.loop, w.delegate.get(), [] { return Heard("kUserAgentDidInitialize", 0, 60); }))
            return;
        // Taken before the login is sent, so that a quick answer still lies after this index.
        const size_t from = w.heard.size();
        w.core.LogInAlice([from] { return Heard("kLoginSuccess", from, 30); });
        w.certsDir = w.core.home + "/certs";
        std::filesystem::create_directories(w.certsDir);
        w.certs = std::make_unique<peertest::TestCertificates>(w.certsDir);
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        // The loop goes on running while the core stops, and the observers are dropped only
        // afterwards, so what is announced during the stop still finds a live World.
        w.core.Stop([&] { w.loop.runPending(); }, false);
        w.observers.clear();
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        // A skip or a fatal failure here keeps the test body from running, but GoogleTest still
        // calls TearDown, which therefore may rely only on the fixture's own members and on World
        // existing.
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        // certs is null when the suite's set-up returned early, so the pointer is tested before ok
        // is read.
        ASSERT_TRUE(W().certs && W().certs->ok);
        mainWindow = views.makeWindow("Orsavel");
        mainWindow->setTitle("Orsavel");
        // The environment holds plain pointers into the fixture and World. Controllers built from
        // it are locals of the test bodies, so they are gone before what they point to.
        env.center = &W().center;
        env.loop = &W().loop;
        env.agent = W().core.agent.get();
        env.texts = &contacts.finder->localizer();
        env.views = &views;
        env.mainWindow = mainWindow.get();
        env.calls = &model;
        env.addressBook = &book;
        env.directory = &directory;
        editors.services = contacts.finder.get();
        editors.views = &views;
        editors.window = mainWindow.get();
        editors.images = &codec;
        // Two loops are in play. The editor gets its answers on contacts.loop, while calls and
        // their notifications run on World's loop; a wait that runs one of them does not move the
        // other.
        editors.loop = &contacts.loop;
        // As in the program, the far party's name is read on the store worker and taken on the loop.
        W().parties.setEnvironment(
            ContactCallParty::Environment{[this] { return &contacts.worker; }, &W().center, &W().loop});
    }
    void TearDown() override
    {
        // parties belongs to World and its environment holds a lambda that captures this fixture.
        // Without the reset, the next call would reach a worker that was destroyed with the test.
        W().parties.setEnvironment({});
        while (contacts.loop.runPending() > 0) {
        }
    }
    static World& W() { return *g_World; }
    static bool Heard(const std::string& name, size_t from, double seconds = 20)
    {
        return ClientPeer::HeardSince(W().loop, W().heard, name, from, seconds);
    }
    // The user adds a person in the contact editor: names, one number, and a picture file chosen in
    // the file chooser; Done saves it to the address book.
    void AddInEditor(const std::string& first, const std::string& last, const std::string& number,
                     const std::string& picture = {})
    {
        // The contacts tab's stack, in a window of its own.
        class Root final : public WJViewController {};
        // Window, stack and editor are locals, so they close when the function returns and the
        // main window is untouched by them.
        auto tab = views.makeWindow("Contacts");
        View::ISlideContainer& slot = tab->addSlideContainer("Contacts");
        slot.setAnimates(false);
        // The stack needs a root below the editor: Done takes the editor off, and the check
        // further down is that something else is then on top.
        WJNavigationController nav(views, *tab, slot, std::make_unique<Root>());
        tab->show();
        std::unique_ptr<ContactView> owned = ContactViewFactory::viewToAddContactToGroup(editors, nullptr);
        ASSERT_TRUE(owned);
        // Ownership moves to the stack with the push, so the editor is used through this
        // reference. Once Done has been handled, the editor may be gone, and only its address is
        // compared.
        ContactView& e = *owned;
        nav.pushViewController(std::move(owned), false);
        View::IPanel& panel = e.view();
        // Focus is set first, then the text goes in one character at a time, as from a keyboard.
        // Each byte becomes one character, which suits ASCII text; the cast through unsigned char
        // keeps a byte above 127 from turning into a huge code point.
        auto type = [&](View::ITextField& field, const std::string& text) {
            panel.makeFirstResponder(field);
            for (char c : text)
                panel.typeCharacter(char32_t(static_cast<unsigned char>(c)));
        };
        type(*e.firstName(), first);
        type(*e.lastName(), last);
        ASSERT_FALSE(e.phoneCells().empty());
        type(e.phoneCells().front()->contactText(), number);
        // Without a picture the chooser is never opened, as for Tom Target, who needs only a name
        // and a number.
        if (!picture.empty()) {
            e.AddImage();
            QFileDialog* chooser = ClientTest::ShownFileChooser();
            ASSERT_NE(chooser, nullptr);
            ClientTest::ChooseFile(*chooser, picture);
            ASSERT_TRUE(e.hasChosenPicture());
        }
        ASSERT_TRUE(e.doneButton()->isEnabled());
        e.doneButton()->click();
        // The person is written on the store worker; the editor leaves on its answer.
        ASSERT_TRUE(contacts.worker.waitUntilIdle());
        // The order matters: the worker must finish writing before its answer can be waiting on
        // the loop, and the editor leaves only when the loop runs that answer.
        contacts.loop.runPending();
        EXPECT_NE(nav.topViewController(), &e) << "Done leaves the editor";
        while (contacts.loop.runPending() > 0) {
        }
    }
    // A picture a reader knows again on the screenshots: an orange square with a blue disc.
    std::string MakePicture()
    {
        // The disc is 100 pixels wide and centred at (80, 80), which leaves at least 30 pixels of
        // orange on each side. Both colours should therefore survive scaling down or a crop of the
        // corners.
        QImage image(160, 160, QImage::Format_ARGB32);
        image.fill(QColor(255, 140, 0));
        QPainter painter(&image);
        painter.setBrush(QColor(20, 60, 200));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRect(30, 30, 100, 100));
        // The painter must let go of the image before it is saved.
        painter.end();
        const std::string path = W().core.home + "/picture.png";
        EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
        return path;
    }
    static std::string ShotPath(const std::string& name)
    {
        const char* dir = std::getenv("ORSAVEL_SHOT_DIR");
        // A variable that is set but empty counts as unset; otherwise the path would begin at the
        // root directory.
        const std::string folder = dir && *dir ? dir : std::string(ORSAVEL_BINARY_DIR);
        return folder + "/" + name;
    }
    static QImage Shot(QWidget* widget, const std::string& name)
    {
        // Pending layout and paint events are handled first, so the grab shows the window's
        // current state.
        QApplication::processEvents();
        const QImage shot = widget->grab().toImage();
        EXPECT_TRUE(shot.save(QString::fromStdString(ShotPath(name)), "PNG")) << ShotPath(name);
        return shot;
    }
    // Whether a region of the shot holds the picture's two colours.
    static bool ShowsThePicture(const QImage& shot, const QRect& area)
    {
        // Looks at every second pixel in both directions. QRect's bottom() and right() are the
        // last row and column inside the area, hence the <= in both loops.
        bool orange = false, blue = false;
        for (int y = area.top(); y <= area.bottom(); y += 2)
            for (int x = area.left(); x <= area.right(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                // The limits leave room for smoothing when the picture is scaled. The painted
                // orange (255, 140, 0) passes with red above 200, green between 100 and 180 and
                // blue below 60.
                orange = orange || (c.red() > 200 && c.green() > 100 && c.green() < 180 && c.blue() < 60);
                // The disc's (20, 60, 200) passes likewise: blue above 150, red below 60, green
                // below 100.
                blue = blue || (c.blue() > 150 && c.red() < 60 && c.green() < 100);
            }
        // Both colours are required, since one alone could come from some other part of the
        // window.
        return orange && blue;
    }
    // Call it after slapd has started, as both tests do, with the port it listens on. The CA file
    // is from the same certificates that slapd was given.
    void UseDirectory(peertest::Slapd& slapd)
    {
        ldap.setServer("127.0.0.1");
        ldap.setPort(std::to_string(slapd.port));
        ldap.setSearchBase("ou=people,dc=example,dc=com");
        ldap.setSearchScope(4);
        ldap.setAuthType(0);
        ldap.setCaCertificateFile(W().certs->ca());
    }

    // Declared first because ldap and directory below take the preferences and texts from
    // contacts.finder in their initialisers. Moving it below them would read an unbuilt member.
    ContactsTest::Surroundings contacts;
    View::ImageDirectoryCatalog images{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images"};
    // Holds a pointer to images, so images stands above it. mainWindow stands below, so the window
    // is destroyed before the factory that made it.
    View::QtViewFactory views{&images};
    View::QtImageCodec codec;
    std::unique_ptr<View::IWindow> mainWindow;
    Calls::WJCallModel model;
    Calls::AddressBookCallSearch book;
    LDAPCredentials ldap{contacts.finder->userPreferences()};
    // The lambda hands out the address of ldap, whose server and port UseDirectory fills in after
    // this connector has been built.
    Calls::DirectoryCallConnector directory{[this] { return &ldap; }, contacts.finder->localizer()};
    Calls::CallsEnvironment env;
    ContactEditorEnvironment editors;
};

TEST_F(CallerContact, TheAlertAndThePanelShowTheContactsPictureAndName)
{
    AddInEditor("Lena", "Berg", "20002", MakePicture());
    ABPersonRef stored = ABAddressBookWJHelpers::contactWithPhoneNumber(*ABAddressBook::sharedAddressBook(), "20002");
    ASSERT_TRUE(stored && stored->imageData());
    // The later checks compare with the bytes the address book holds, not with the file's, so they
    // do not depend on how the editor stores a picture.
    const std::vector<uint8_t> picture = *stored->imageData();

    // The alert has to exist before sipp calls, as it learns of the call from the notification.
    Calls::AcceptRejectAlertController alert(env, nullptr);
    peertest::Sipp caller;
    caller.calls = 1;
    const size_t from = W().heard.size();
    // -s names the user called and -key fills the scenario's [caller] keyword with 20002. -d sets
    // the length of the scenario's pauses to 1500 ms. The test itself never hangs up: it waits for
    // the far side to end the call.
    ASSERT_TRUE(caller.Start({"-sf", Here("call-from-contact.xml"), "-s", "alice", "-key", "caller", "20002", "-d", "1500",
                              "127.0.0.1:" + std::to_string(W().core.kamailio.port)}));
    ASSERT_TRUE(Heard("kCallIncoming", from)) << caller.Log();
    ASSERT_EQ(alert.incomingCalls().size(), 1u);
    // A reference to the alert's entry. Answering empties the list, so the click on the answer
    // button is its last use.
    Calls::AcceptRejectViewController& ringing = *alert.incomingCalls().front();
    // The name comes with the store worker's answer.
    EXPECT_TRUE(W().loop.runUntil([&] { return ringing.name().text() == "Lena Berg"; }, 20)) << ringing.name().text();
    EXPECT_EQ(ringing.number().text(), "20002");
    EXPECT_EQ(ringing.profilePicture().imageData(), picture);
    QWidget* alertWindow = View::qt::WindowWidget(alert.window());
    ASSERT_TRUE(alertWindow->isVisible());
    QWidget* alertPicture = View::qt::WidgetOfControl(ringing.view(), ringing.profilePicture());
    ASSERT_NE(alertPicture, nullptr);
    const QImage alertShot = Shot(alertWindow, "caller-contact-alert.png");
    // The shot covers the whole window, so the picture's corner is mapped from its own coordinates
    // to the window's before the area is searched.
    EXPECT_TRUE(ShowsThePicture(alertShot, QRect(alertPicture->mapTo(alertWindow, QPoint(0, 0)), alertPicture->size())))
        << ShotPath("caller-contact-alert.png");

    // The panel is built while the call still rings, from the call that kCallIncoming left in
    // lastCall, so it is in place when the call is answered.
    Calls::CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    ringing.btAnswerCallWithAudio().click();
    ASSERT_TRUE(Heard("kCallEstablished", from)) << caller.Log();
    EXPECT_TRUE(alert.incomingCalls().empty());
    // Read without a further wait: the name already arrived while the call was ringing.
    EXPECT_EQ(panel.layout().lbRemoteUserName->text(), "Lena Berg");
    EXPECT_EQ(panel.layout().profilePicture->imageData(), picture);
    QWidget* window = View::qt::WindowWidget(*mainWindow);
    QWidget* panelPicture = View::qt::WidgetOfControl(panel.view(), *panel.layout().profilePicture);
    ASSERT_NE(panelPicture, nullptr);
    const QImage panelShot = Shot(window, "caller-contact-panel.png");
    EXPECT_TRUE(ShowsThePicture(panelShot, QRect(panelPicture->mapTo(window, QPoint(0, 0)), panelPicture->size())))
        << ShotPath("caller-contact-panel.png");
    ASSERT_TRUE(Heard("kCallEnded", from)) << caller.Log();
    panel.prepareForClose();
    // sipp exits with 0 only when its call went through the scenario as written, so this also
    // checks the caller's side.
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}

// A user of the call server whose calls reach the sipp.
void Register(const std::string& user, const peertest::Sipp& sipp)
{
    // The password is built from the user's name, which fits carol and 20001 but not alice.
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact(user, user + "pw", sipp.port, g_World->core.kamailio.port, &log)) << log;
}

TEST_F(CallerContact, TheSheetCompletesFromTheBookAndTheDirectoryAndTransfersToThePick)
{
    AddInEditor("Tom", "Target", "20001");
    auto slapd = std::make_unique<peertest::Slapd>(W().core.home + "/slapd", *W().certs, peertest::Slapd::Options{});
    ASSERT_TRUE(slapd->Start()) << slapd->Log();
    UseDirectory(*slapd);

    peertest::Sipp target;
    target.calls = 1;
    ASSERT_TRUE(target.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) + "/tests/signal/peers/call-uas.xml"}));
    Register("20001", target);
    // The transferee that carries the REFER out, to the number picked.
    std::ifstream in(std::string(ORSAVEL_SOURCE_DIR) + "/tests/client/calls/peers/xfer-held-transferee-calls-target.xml");
    // The stream buffer iterators copy the file with its white space. The extra parentheses keep
    // the line from being read as a function declaration.
    std::string scenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each "dave" in the shared scenario becomes 20001, so the transferee calls the number that
    // the sheet is expected to pick.
    scenario = std::regex_replace(scenario, std::regex("dave"), "20001");
    const std::string transfereeScenario = W().core.home + "/transferee-to-20001.xml";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before sipp opens it.
    std::ofstream(transfereeScenario) << scenario;
    peertest::Sipp transferee;
    transferee.calls = 1;
    ASSERT_TRUE(transferee.Start({"-sf", transfereeScenario}));
    Register("carol", transferee);

    const size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << transferee.Log();
    Calls::CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    panel.layout().btTransfer->click();
    ASSERT_TRUE(Heard("kCallOnHold", from)) << transferee.Log();
    // Transfer first puts the call on hold, so the sheet is looked for only after kCallOnHold has
    // been heard.
    ASSERT_NE(panel.transferTargetInputWindowController(), nullptr);
    Calls::TransferWindowController& sheet = *panel.transferTargetInputWindowController();
    const auto completes = [&](const std::string& text) {
        // The old completions are cleared before typing; otherwise the entries for "Ann" would end
        // the wait for "Tom T" at once. After 20 seconds without an entry the result is an empty
        // list.
        sheet.searchField().setCompletions({});
        sheet.searchField().setText("");
        sheet.searchField().typeText(text);
        const bool done = ClientPeer::PollUntil(W().loop, [&] { return !sheet.searchField().completions().empty(); }, 20);
        return done ? sheet.searchField().completions() : std::vector<std::string>{};
    };
    const auto has = [](const std::vector<std::string>& entries, const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    };

    // slapd's people, marked as the directory's.
    const auto ann = completes("Ann");
    EXPECT_TRUE(has(ann, "Ann Lee <+49 89 1000> [work] - Directory")) << ::testing::PrintToString(ann);
    EXPECT_TRUE(has(ann, "Ann Lee Brown <+49 170 1002> [mobile] - Directory")) << ::testing::PrintToString(ann);
    // The book's person first, then the directory's; the one picked is transferred to.
    const auto tom = completes("Tom T");
    ASSERT_FALSE(tom.empty());
    // Being first matters, as the pick below is by index: entry 0 has to be the address book's
    // person with 20001.
    EXPECT_EQ(tom.front(), "Tom Target <20001> [mobile] - Local");
    sheet.searchField().chooseCompletion(0);
    sheet.window().sendKey(View::Key::Return);

    ASSERT_TRUE(Heard("kCallEnded", from)) << transferee.Log() << target.Log();
    panel.prepareForClose();
    EXPECT_EQ(transferee.Wait(10000), 0) << transferee.Log();
    const std::string toTransferee = transferee.Messages();
    // The inner search finds the REFER request, the outer one its Refer-To header. Without a REFER
    // the inner result is npos, the outer search from there gives npos too, and the assertion
    // below stops the test.
    const size_t referTo = toTransferee.find("Refer-To:", toTransferee.find("REFER "));
    ASSERT_NE(referTo, std::string::npos) << toTransferee;
    // The text is cut at the end of the header's line, so the number in another header or message
    // cannot satisfy the check.
    EXPECT_NE(toTransferee.substr(referTo, toTransferee.find('\n', referTo) - referTo).find("sip:20001@"), std::string::npos);
    // The target took the transferee's call: the REFER was carried out to the number picked.
    EXPECT_EQ(target.Wait(10000), 0) << target.Log();
    EXPECT_NE(target.Messages().find("INVITE sip:20001@127.0.0.1"), std::string::npos) << target.Log();
}

// A directory person picked: the REFER names the person's number as the dialling rules write it
// ("+49 89 4002" becomes sip:901149894002@ with the service's rules).
TEST_F(CallerContact, ADirectoryCompletionPickedIsTheRefersTarget)
{
    auto slapd = std::make_unique<peertest::Slapd>(W().core.home + "/slapd-refer", *W().certs, peertest::Slapd::Options{});
    ASSERT_TRUE(slapd->Start()) << slapd->Log();
    UseDirectory(*slapd);
    peertest::Sipp transferee;
    transferee.calls = 1;
    // This transferee accepts the REFER without calling anyone, so no target is started or
    // registered here.
    ASSERT_TRUE(transferee.Start({"-sf", Here("xfer-held-transferee-accepts.xml")}));
    Register("carol", transferee);

    const size_t from = W().heard.size();
    W().core.agent->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension("carol", ""), false);
    ASSERT_TRUE(Heard("kCallEstablished", from)) << transferee.Log();
    Calls::CallController panel(W().lastCall, env);
    panel.awakeFromNib();
    mainWindow->addPanel(panel.view());
    mainWindow->show();
    panel.layout().btTransfer->click();
    ASSERT_TRUE(Heard("kCallOnHold", from)) << transferee.Log();
    Calls::TransferWindowController& sheet = *panel.transferTargetInputWindowController();
    sheet.searchField().typeText("Nora");
    ASSERT_TRUE(ClientPeer::PollUntil(W().loop, [&] { return !sheet.searchField().completions().empty(); }, 20));
    const auto entries = sheet.searchField().completions();
    const auto picked = std::find(entries.begin(), entries.end(), "Nora Numbers <+49 89 4002> [work] - Directory");
    ASSERT_NE(picked, entries.end()) << ::testing::PrintToString(entries);
    // The pick is by position, and the distance from the start of the list gives it, so the test
    // holds wherever the directory's answer puts Nora.
    sheet.searchField().chooseCompletion(int(picked - entries.begin()));
    sheet.window().sendKey(View::Key::Return);

    ASSERT_TRUE(Heard("kCallEnded", from)) << transferee.Log();
    panel.prepareForClose();
    EXPECT_EQ(transferee.Wait(10000), 0) << transferee.Log();
    const std::string toTransferee = transferee.Messages();
    const size_t referTo = toTransferee.find("Refer-To:", toTransferee.find("REFER "));
    ASSERT_NE(referTo, std::string::npos) << toTransferee;
    const std::string line = toTransferee.substr(referTo, toTransferee.find('\n', referTo) - referTo);
    // These digits stand in 901149894002 after the leading 9011. An address with the directory's
    // spaces, as in "+49 89 4002", would not contain them, while the check leaves the prefix open.
    EXPECT_NE(line.find("4989400"), std::string::npos) << line;
}

} // namespace
