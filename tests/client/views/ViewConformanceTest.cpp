// One conformance suite for the passive views, run on the headless backend and on Qt Widgets with
// the offscreen platform: what controllers set shows in the widgets, every control of every layout
// is found by its accessible name, the keyboard paths, plain text, and the button image variants.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QImage>
#include <QLabel>
#include <QAbstractButton>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <type_traits>

#include <condition_variable>
#include <mutex>

#include "Client/platform/RunLoop.h"
#include "Client/platform/StoreWorker.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"
#include "Client/view/qt/QtVideoViews.h"
#include "QtOffscreen.h"

using namespace Client::View;

namespace {


// A catalogue with fixed names, so that the grey-image rule can be tested without files: "callBT"
// has its grey partner "callGY", "holdBT" has none, and the toggle's "muteBT" and "muteAT" share
// "muteGY".
struct Images final : IImageCatalog {
    bool hasImage(const std::string& name) const override
    {
        return name == "callBT" || name == "callGY" || name == "holdBT" || name == "muteBT" || name == "muteAT" ||
               name == "muteGY";
    }
};

// Any name other than "qt" gives the headless factory. The catalogue is passed on as a plain
// pointer and stays the caller's, so it has to be there for as long as the factory uses it.
std::unique_ptr<IViewFactory> MakeFactory(const std::string& backend, const IImageCatalog* images)
{
    if (backend == "qt")
        return std::make_unique<QtViewFactory>(images);
    return std::make_unique<HeadlessViewFactory>(images);
}

// The controls (or menu items) that cannot be found by a name of their own.
template <class Container>
std::vector<std::string> Unnamed(Container& container)
{
    // A control is reported when its name is empty, when an earlier one has the same name, or when
    // the lookup by that name returns another control. With two controls both named "Call" the
    // second is reported, as "control 1 'Call'" if they are the only two. An empty result means
    // that every control can be reached by its own name.
    std::vector<std::string> problems;
    std::set<std::string> seen;
    int index = 0;
    // A menu lists items() and a window or popover lists controls(). The choice is made at compile
    // time, because neither kind of container needs to have the other's method; the lambda is
    // called on the spot so that its return type follows the branch taken.
    auto all = [&] {
        if constexpr (std::is_same_v<Container, IMenu>)
            return container.items();
        else
            return container.controls();
    }();
    for (IControl* c : all) {
        const std::string name = c->accessibleName();
        // The order of the tests matters: an empty name stops the expression before it is put into
        // the set, and the insert both records the name and tells whether it was there already.
        if (name.empty() || !seen.insert(name).second || container.findByAccessibleName(name) != c)
            problems.push_back("control " + std::to_string(index) + " '" + name + "'");
        ++index;
    }
    return problems;
}

class ViewConformance : public ::testing::TestWithParam<std::string> {
protected:
    // The next modal alert is answered by what the user does here: on Qt from the event loop that
    // the alert runs, on the headless backend from within runModal.
    void AnswerNextModal(std::function<void(IAlert&)> user, IAlert& alert)
    {
        // The timer is queued before runModal is called and fires once the alert's own event loop
        // turns. Queued after runModal it would come too late, since that call does not return
        // until the alert is answered. The alert is captured by reference and so has to live until
        // then.
        if (GetParam() == "qt") {
            QTimer::singleShot(0, [user, &alert] { user(alert); });
            return;
        }
        // The cast needs no check: MakeFactory gives a HeadlessViewFactory for every parameter but
        // "qt", which has returned above. The responder is handed the alert being run, so the
        // alert argument is not needed on this path.
        static_cast<HeadlessViewFactory&>(*factory).setAlertResponder([user](IAlert& a) { user(a); });
    }

    // Declared before the factory, whose initialiser takes its address. It is therefore built
    // first and destroyed last, and the factory never outlives its catalogue.
    Images images;
    std::unique_ptr<IViewFactory> factory = MakeFactory(GetParam(), &images);
};

// Each value is written through the interface and read back through it. The extension is read
// twice, as its text and as what the field displays, since the two differ for a secure field and
// must agree for a plain one.
TEST_P(ViewConformance, PropertiesSetByControllersShow)
{
    auto window = factory->makeWindow("Login window");
    LoginLayout l = buildLogin(*window);
    EXPECT_EQ(window->title(), "Log In");
    l.status->setText("Connecting to 10.0.0.1 \xe2\x80\xa6");
    l.extension->setText("4001");
    l.extension->setPlaceholder("Extension");
    l.login->setTitle("Sign In");
    l.login->setEnabled(false);
    l.cancel->setHidden(true);
    EXPECT_EQ(l.status->text(), "Connecting to 10.0.0.1 \xe2\x80\xa6");
    EXPECT_EQ(l.extension->text(), "4001");
    EXPECT_EQ(l.extension->displayedText(), "4001");
    EXPECT_EQ(l.extension->placeholder(), "Extension");
    EXPECT_EQ(l.login->title(), "Sign In");
    EXPECT_FALSE(l.login->isEnabled());
    EXPECT_TRUE(l.cancel->isHidden());

    // The sheet is filled by the same builder that fills a window in other tests, so the layout
    // has to work in both. The pop-up starts at index 1, "Office", not at its first item.
    auto sheet = factory->makeSheet(*window, "Location sheet");
    LocationEditorLayout e = buildLocationEditor(*sheet);
    EXPECT_EQ(e.type->items(), std::vector<std::string>({"Home", "Office", "Mobile"}));
    EXPECT_EQ(e.type->selectedIndex(), 1);
    e.type->selectItem(2);
    e.type->selectItem(7); // out of range: kept
    EXPECT_EQ(e.type->selectedIndex(), 2);
}

// The secret must read back whole for the controller, while the displayed text must not contain
// it. The check for a text that is not empty matters as well: a field that displayed nothing would
// pass the first check without showing that anything was typed.
TEST_P(ViewConformance, SecureFieldNeverShowsItsText)
{
    auto window = factory->makeWindow("Login window");
    LoginLayout l = buildLogin(*window);
    l.password->setText("s3cret");
    EXPECT_EQ(l.password->text(), "s3cret");
    EXPECT_EQ(l.password->displayedText().find("s3cret"), std::string::npos);
    EXPECT_FALSE(l.password->displayedText().empty());
}

TEST_P(ViewConformance, EveryControlOfEveryLayoutIsFoundByItsAccessibleName)
{
    auto login = factory->makeWindow("Login window");
    buildLogin(*login);
    auto editor = factory->makeWindow("Location window");
    buildLocationEditor(*editor);
    auto main = factory->makeWindow("Main window");
    buildMainWindow(*main);
    for (IWindow* w : {login.get(), editor.get(), main.get()}) {
        // Guards the next check against passing for want of controls: Unnamed returns an empty
        // list for an empty window too.
        EXPECT_GE(w->controls().size(), 4u);
        EXPECT_TRUE(Unnamed(*w).empty()) << ::testing::PrintToString(Unnamed(*w));
    }
    // The check catches a control made without a name.
    editor->addButton("");
    // Exactly one problem shows that the layout's own controls are still found and that the
    // nameless button alone is reported.
    EXPECT_EQ(Unnamed(*editor).size(), 1u);
}

// The focus starts on the first control without any call to set it. The loop notes the focused
// control and then tabs, so six turns record five controls and the wrap back to the first, and the
// sixth Tab leaves the focus on the second one, "Phone number".
TEST_P(ViewConformance, KeyboardPathsTabReturnAndEscape)
{
    auto window = factory->makeWindow("Location window");
    LocationEditorLayout l = buildLocationEditor(*window);
    std::vector<std::string> acted;
    l.save->setAction([&] { acted.push_back("save"); });
    l.cancel->setAction([&] { acted.push_back("cancel"); });
    window->show();
    std::vector<std::string> path;
    for (int i = 0; i < 6; ++i) {
        IControl* f = window->focusedControl();
        path.push_back(f ? f->accessibleName() : "(none)");
        window->sendKey(Key::Tab);
    }
    EXPECT_EQ(path, std::vector<std::string>({"Location name", "Phone number", "Location type", "Cancel", "Save",
                                              "Location name"}));
    // Now on the number; back past the first control wraps to the last.
    window->sendKey(Key::BackTab);
    EXPECT_EQ(window->focusedControl()->accessibleName(), "Location name");
    window->sendKey(Key::BackTab);
    EXPECT_EQ(window->focusedControl()->accessibleName(), "Save");
    window->sendKey(Key::BackTab);
    // An ASSERT, because the three keys that follow prove something only if "Cancel" has the
    // focus. Return and Space reach it as the focused button and Escape as the window's cancel
    // button, which is why "cancel" is heard three times.
    ASSERT_EQ(window->focusedControl()->accessibleName(), "Cancel");
    // Return presses the focused button, Space too; Escape is the cancel button's.
    window->sendKey(Key::Return);
    window->sendKey(Key::Escape);
    window->sendKey(Key::Space);
    EXPECT_EQ(acted, std::vector<std::string>({"cancel", "cancel", "cancel"}));
    // From a field, Return is the default button's, and nothing while it is disabled.
    window->makeFirstResponder(*l.number);
    window->sendKey(Key::Return);
    EXPECT_EQ(acted.back(), "save");
    l.save->setEnabled(false);
    window->sendKey(Key::Return);
    // Three times "cancel" and one "save" make four; the Return sent while the save button is
    // disabled must add nothing.
    EXPECT_EQ(acted.size(), 4u);
}

// The guarded button has the focus and another button is the default, so the order of the entries
// tells where each key went: Return passes over the focused button to "transfer", and Space still
// presses "end". Were the guard ignored, the first entry would be "end".
TEST_P(ViewConformance, ReturnNeverPressesAGuardedButtonAndSpaceDoes)
{
    auto window = factory->makeWindow("Call window");
    window->addTextField("Number");
    IButton& end = window->addButton("End");
    IButton& transfer = window->addButton("Transfer");
    std::vector<std::string> pressed;
    end.setAction([&] { pressed.push_back("end"); });
    transfer.setAction([&] { pressed.push_back("transfer"); });
    end.setGuarded(true);
    window->setDefaultButton(transfer);
    window->show();
    window->makeFirstResponder(end);
    ASSERT_EQ(window->focusedControl(), &end);
    EXPECT_TRUE(end.isGuarded());
    window->sendKey(Key::Return); // the default button's, not the focused guarded one's
    window->sendKey(Key::Space);  // the user's own choice
    EXPECT_EQ(pressed, std::vector<std::string>({"transfer", "end"}));
}

// Three answers to Escape where no cancel button is set: a sheet closes itself, a sheet with a
// close handler calls that handler, and an ordinary window stays shown. Text fields are added so
// that the sheet and the window each have a control to take the focus.
TEST_P(ViewConformance, EscapeClosesASheetWithoutACancelButton)
{
    auto window = factory->makeWindow("Main window");
    window->show();
    auto sheet = factory->makeSheet(*window, "Details sheet");
    sheet->addTextField("Note");
    sheet->show();
    ASSERT_TRUE(sheet->isShown());
    sheet->sendKey(Key::Escape);
    EXPECT_FALSE(sheet->isShown());
    // One with a close handler leaves closing to it; a window of its own does not close.
    int asked = 0;
    sheet->setCloseHandler([&] { ++asked; });
    sheet->show();
    sheet->sendKey(Key::Escape);
    EXPECT_EQ(asked, 1);
    window->addTextField("Search");
    window->sendKey(Key::Escape);
    EXPECT_TRUE(window->isShown());
}

// The tags have to come back character for character. Names and numbers come from outside the
// program, so text that looks like markup, even markup that names a local file, must stay mere
// text.
TEST_P(ViewConformance, LabelsShowMarkupAsPlainText)
{
    auto window = factory->makeWindow("Call window");
    ILabel& label = window->addLabel("Caller name");
    label.setText("<b>x</b>");
    EXPECT_EQ(label.text(), "<b>x</b>");
    ILabel& img = window->addLabel("Caller number");
    img.setText("<img src=\"file:///etc/passwd\">");
    EXPECT_EQ(img.text(), "<img src=\"file:///etc/passwd\">");
}

// The grey name is found by exchanging the ending, "callBT" for "callGY", and is used only if the
// catalogue has it; "holdBT" has no such partner and keeps its picture when disabled. Enabling has
// to bring back the name that was set, so the button must still know it while it shows the grey
// one.
TEST_P(ViewConformance, DisablingAButtonSwitchesToTheGreyImageWhenThereIsOne)
{
    auto window = factory->makeWindow("Call window");
    IButton& call = window->addButton("Call");
    call.setImageName("callBT");
    call.setEnabled(false);
    EXPECT_EQ(call.imageName(), "callGY");
    call.setEnabled(true);
    EXPECT_EQ(call.imageName(), "callBT");
    IButton& hold = window->addButton("Hold");
    hold.setImageName("holdBT");
    hold.setEnabled(false);
    EXPECT_EQ(hold.imageName(), "holdBT");
    int clicks = 0;
    hold.setAction([&] { ++clicks; });
    hold.click();
    // Disabled, the button ignores click() as well, even though its picture did not change.
    EXPECT_EQ(clicks, 0);
    // A toggle greys both its pictures, and enabled again it shows its on picture, not its off one.
    IToggleButton& mute = window->addToggleButton("Mute");
    mute.setImageName("muteBT");
    mute.setAlternateImageName("muteAT");
    mute.setEnabled(false);
    // The on picture's own name ends in AT, and its grey partner is the same "muteGY" that the off
    // picture has. After enabling, the two must be told apart again, which fails if one remembered
    // name serves for both.
    EXPECT_EQ(mute.alternateImageName(), "muteGY");
    mute.setEnabled(true);
    EXPECT_EQ(mute.imageName(), "muteBT");
    EXPECT_EQ(mute.alternateImageName(), "muteAT");
}

// One row per kind of control: what a controller sets reads back from the widget.
TEST_P(ViewConformance, EveryKindShowsWhatItsControllerSets)
{
    // One window serves every row of the table below, so the controls the rows add need names that
    // differ from each other.
    auto window = factory->makeWindow("Main window");
    struct Row {
        const char* kind;
        std::function<void(IWindow&)> check;
    };
    const Row rows[] = {
        {"table",
         [](IWindow& w) {
             ITable& t = w.addTable("Locations");
             t.setColumns({"Name", "Number"});
             // Rows of uneven length on purpose: the first has a cell more than there are columns
             // and the third has one too few. The extra cell must not be readable and the absent
             // one reads as an empty string, as does a row that does not exist.
             t.setRows({{"Home", "+41 44 000 11 22", "beyond the columns"}, {"<b>Office</b>", "4001"}, {"Tom & Jerry"}});
             EXPECT_EQ(t.columns(), std::vector<std::string>({"Name", "Number"}));
             EXPECT_EQ(t.rowCount(), 3);
             EXPECT_EQ(t.cellText(1, 0), "<b>Office</b>");
             EXPECT_EQ(t.cellText(2, 0), "Tom & Jerry");
             EXPECT_EQ(t.cellText(2, 1), "");
             EXPECT_EQ(t.cellText(9, 0), "");
             EXPECT_EQ(t.cellText(0, 2), "");
             EXPECT_EQ(t.selectedRow(), -1);
             t.selectRow(2);
             t.selectRow(3); // out of range: kept
             EXPECT_EQ(t.selectedRow(), 2);
             // The selection was row 2 and the new contents have one row, so the selection must
             // fall back to -1 and not point past the end.
             t.setRows({{"Home", "1"}}); // the selected row is gone
             EXPECT_EQ(t.selectedRow(), -1);
             t.selectRow(0);
             t.selectRow(-1);
             EXPECT_EQ(t.selectedRow(), -1);
         }},
        {"tab bar",
         [](IWindow& w) {
             ITabBar& t = w.addTabBar("Main tabs");
             // This vector ends with the lambda, while the tab bar lives on in the window. The
             // action that refers to it is therefore taken off again before the lambda returns;
             // without that, a later change of tab would write to a vector that is gone.
             std::vector<int> told;
             t.setSelectionAction([&](int i) { told.push_back(i); });
             t.setTabs({"Contacts", "Recents & Voicemail", "<i>Dial</i>"});
             EXPECT_EQ(t.tabs(), std::vector<std::string>({"Contacts", "Recents & Voicemail", "<i>Dial</i>"}));
             // Setting the tabs selects the first one without telling the listener, so the value
             // here is 0 while told is still empty.
             EXPECT_EQ(t.selectedIndex(), 0);
             t.selectTab(2);
             t.selectTab(5);
             EXPECT_EQ(t.selectedIndex(), 2);
             EXPECT_EQ(told, std::vector<int>({2})); // setting the tabs is not a choice
             t.setSelectionAction({});
         }},
        {"progress indicator",
         [](IWindow& w) {
             IProgressIndicator& p = w.addProgressIndicator("Upload progress");
             p.setRange(0, 10);
             p.setValue(4);
             EXPECT_EQ(p.value(), 4);
             // Past the maximum the value is clamped and not refused: 11 in the range 0 to 10
             // becomes 10. That value and the range must then outlast the switch to indeterminate
             // and back.
             p.setValue(11);
             EXPECT_EQ(p.value(), 10);
             p.setIndeterminate(true);
             EXPECT_TRUE(p.isIndeterminate());
             p.setIndeterminate(false);
             EXPECT_FALSE(p.isIndeterminate());
             EXPECT_EQ(std::make_pair(p.minimum(), p.maximum()), std::make_pair(0, 10));
             EXPECT_EQ(p.value(), 10);
         }},
        {"image view",
         [](IWindow& w) {
             IImageView& i = w.addImageView("Profile picture");
             // "profile" is not a name the test's catalogue has. The view keeps the name it was
             // given all the same, so the name that reads back does not tell whether a picture was
             // found.
             i.setImageName("profile");
             i.setCornerRadius(5);
             EXPECT_EQ(i.imageName(), "profile");
             EXPECT_FLOAT_EQ(i.cornerRadius(), 5);
             // A negative radius is taken as 0, and does not leave the 5 set before.
             i.setCornerRadius(-1);
             EXPECT_FLOAT_EQ(i.cornerRadius(), 0);
         }},
        {"render view",
         [](IWindow& w) {
             IRenderView& r = w.addRenderView("Remote video");
             r.setContentSize(320, 240);
             EXPECT_EQ(r.contentSize(), std::make_pair(320, 240));
         }},
        {"button title with an ampersand",
         [](IWindow& w) {
             IButton& b = w.addButton("Hold and transfer");
             b.setTitle("Hold & Transfer");
             EXPECT_EQ(b.title(), "Hold & Transfer");
         }},
    };
    // The trace adds the row's kind to each failure message, since all the checks run inside one
    // test and would otherwise be hard to tell apart.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        row.check(*window);
    }
}

TEST_P(ViewConformance, MainWindowLayoutShowsItsTabsAndPicture)
{
    auto window = factory->makeWindow("Main window");
    MainWindowLayout l = buildMainWindow(*window);
    EXPECT_EQ(l.tabBar->tabs(), std::vector<std::string>({"Favorites", "Recents", "Contacts", "Dial Pad"}));
    EXPECT_FLOAT_EQ(l.profilePicture->cornerRadius(), kProfilePictureCornerRadius);
    l.missedCalls->setTitle("3");
    EXPECT_EQ(l.missedCalls->title(), "3");
    // The strip starts offline, with nothing under way and no message.
    EXPECT_EQ(l.connectionStatus.status->items(), std::vector<std::string>({"Offline", "Online"}));
    EXPECT_EQ(l.connectionStatus.status->selectedIndex(), kOfflineItem);
    EXPECT_TRUE(l.connectionStatus.progress->isHidden());
    EXPECT_TRUE(l.connectionStatus.progress->isIndeterminate());
    EXPECT_TRUE(l.connectionStatus.message->isHidden());
    window->show();
    std::vector<std::string> path;
    // Six steps cover the five stops and the return to the first. The profile picture, the hidden
    // progress indicator and the hidden message are not among the stops.
    for (int i = 0; i < 6; ++i) {
        path.push_back(window->focusedControl() ? window->focusedControl()->accessibleName() : "(none)");
        window->sendKey(Key::Tab);
    }
    EXPECT_EQ(path, std::vector<std::string>({"Connection status", "Feature indicator", "Content tabs", "Missed calls",
                                              "Voice messages", "Connection status"}));
}

// The main window's frame: menu bar menus with working key equivalents, the height bounded by its
// minimum, typed characters reaching the window's handler only when no field takes them, the
// floating window fading in to opaque.
TEST_P(ViewConformance, WindowFrameMenusHeightCharactersAndFade)
{
    auto window = factory->makeWindow("Main window");
    IMenu& app = window->addMenu("Orsavel");
    IMenuItem& quit = app.addItem("Quit");
    quit.setKeyEquivalent("q");
    int quits = 0;
    quit.setAction([&] { ++quits; });
    ITextField& field = window->addTextField("Dial field");
    IButton& button = window->addButton("Voice messages");
    ASSERT_EQ(window->menus().size(), 1u);
    EXPECT_EQ(window->menus()[0]->accessibleName(), "Orsavel");
    // The key equivalent is performed on the menu itself, so this works before the window is
    // shown; the returned true says that an item answered.
    EXPECT_TRUE(window->menus()[0]->performKeyEquivalent("q"));
    EXPECT_EQ(quits, 1);

    window->setMinimumHeight(200);
    // The height is raised to the minimum: 150 asked for with a minimum of 200 gives 200. Above
    // the minimum, 420 is taken as asked.
    window->setHeight(150);
    EXPECT_EQ(window->height(), 200);
    window->setHeight(420);
    EXPECT_EQ(window->height(), 420);

    std::vector<char32_t> typed;
    // Returning true tells the window that the character was taken. The test tells the two routes
    // apart by where the character ends up: '7' in the field's text with nothing in typed, '8' in
    // typed because a button has the focus.
    window->setCharacterHandler([&](char32_t c, unsigned) {
        typed.push_back(c);
        return true;
    });
    window->show();
    window->makeFirstResponder(field);
    window->typeCharacter(U'7');
    EXPECT_EQ(field.text(), "7");
    EXPECT_TRUE(typed.empty());
    window->makeFirstResponder(button);
    window->typeCharacter(U'8');
    EXPECT_EQ(typed, std::vector<char32_t>{U'8'});

    auto alert = factory->makeWindow("Incoming call");
    alert->setFloating(true);
    EXPECT_TRUE(alert->isFloating());
    // A floating window starts wholly transparent, before it has been shown at all; fadeIn both
    // shows it and brings the opacity up. Shown without fadeIn it would not be brought to opaque
    // by anything in this test.
    EXPECT_EQ(alert->opacity(), 0);
    alert->fadeIn(0);
    EXPECT_TRUE(alert->isShown());
    if (GetParam() == "qt") {
        // The animation runs on Qt's loop; it ends opaque.
        for (int i = 0; i < 200 && alert->opacity() < 1; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The loop above is bounded at 200 turns of at most 10 milliseconds, about two seconds. If the
    // fade did not end in that time the loop gives up and this check fails, so the test cannot
    // hang.
    EXPECT_DOUBLE_EQ(alert->opacity(), 1);
}

TEST_P(ViewConformance, MenuItemsShowTitlesAndAnswerTheirKeyEquivalents)
{
    auto menu = factory->makeMenu("Call menu");
    EXPECT_EQ(menu->accessibleName(), "Call menu");
    std::vector<std::string> acted;
    struct Item {
        const char* name;
        const char* title;
        const char* key;
        bool enabled, hidden;
    };
    // The four items cover the cases that matter for a key: usable, disabled, hidden, and without
    // a key equivalent. Two titles hold an ampersand and tags, which must read back unchanged.
    const Item items[] = {
        {"Hang up", "Hang Up", "e", true, false},
        {"Hold", "Hold & Resume", "h", false, false},
        {"Transfer", "<b>Transfer</b>", "t", true, true},
        {"Mute", "Mute", "", true, false},
    };
    for (const Item& i : items) {
        IMenuItem& item = menu->addItem(i.name);
        item.setTitle(i.title);
        item.setKeyEquivalent(i.key);
        item.setEnabled(i.enabled);
        item.setHidden(i.hidden);
        // The name is copied into the action as a string of its own, so the action does not depend
        // on the loop's variable; acted is shared by reference and gathers the names in the order
        // the items ran.
        item.setAction([&acted, name = std::string(i.name)] { acted.push_back(name); });
    }
    EXPECT_TRUE(Unnamed(*menu).empty()) << ::testing::PrintToString(Unnamed(*menu));
    for (const Item& i : items) {
        IMenuItem* item = menu->findByAccessibleName(i.name);
        ASSERT_NE(item, nullptr) << i.name;
        EXPECT_EQ(item->title(), i.title);
        EXPECT_EQ(item->keyEquivalent(), i.key);
        EXPECT_EQ(item->isEnabled(), i.enabled);
        EXPECT_EQ(item->isHidden(), i.hidden);
    }
    // A disabled or hidden item does not answer its key; no item answers the empty one.
    const std::pair<const char*, bool> keys[] = {{"e", true}, {"h", false}, {"t", false}, {"", false}, {"q", false}};
    for (const auto& [key, found] : keys)
        EXPECT_EQ(menu->performKeyEquivalent(key), found) << key;
    menu->findByAccessibleName("Hold")->setEnabled(true);
    EXPECT_TRUE(menu->performKeyEquivalent("h"));
    menu->findByAccessibleName("Mute")->activate();
    menu->findByAccessibleName("Transfer")->activate(); // hidden
    // "Hang up" comes from the key "e", "Hold" from "h" once the item was enabled, and "Mute" from
    // activate(). Activating the hidden "Transfer" adds nothing.
    EXPECT_EQ(acted, std::vector<std::string>({"Hang up", "Hold", "Mute"}));
}

// Seven controls are added and four of them take the focus: the image view, the progress indicator
// and the render view are passed over. The fifth step shows the wrap back to the tab bar.
TEST_P(ViewConformance, NewKindsAreFoundByNameAndOnlyControlsTakeTheFocus)
{
    auto window = factory->makeWindow("Main window");
    window->addTabBar("Main tabs");
    window->addImageView("Profile picture");
    window->addTable("Recent calls");
    window->addProgressIndicator("Upload progress");
    window->addRenderView("Remote video");
    window->addPopUp("Location type");
    window->addButton("Call");
    EXPECT_TRUE(Unnamed(*window).empty()) << ::testing::PrintToString(Unnamed(*window));
    window->show();
    std::vector<std::string> path;
    for (int i = 0; i < 5; ++i) {
        path.push_back(window->focusedControl() ? window->focusedControl()->accessibleName() : "(none)");
        window->sendKey(Key::Tab);
    }
    EXPECT_EQ(path, std::vector<std::string>({"Main tabs", "Recent calls", "Location type", "Call", "Main tabs"}));
}

TEST_P(ViewConformance, ArrowKeysMoveTableRowsAndTabs)
{
    auto window = factory->makeWindow("Main window");
    ITabBar& tabs = window->addTabBar("Main tabs");
    tabs.setTabs({"Contacts", "Recents", "Dial"});
    ITable& table = window->addTable("Recent calls");
    table.setColumns({"Name"});
    table.setRows({{"Ann"}, {"Bob"}, {"Cy"}});
    std::vector<int> rowsTold, tabsTold;
    table.setSelectionAction([&](int r) { rowsTold.push_back(r); });
    tabs.setSelectionAction([&](int i) { tabsTold.push_back(i); });
    // The default button is there to show that the table does not keep Return for itself: the
    // count goes up while the selected row stays where it was.
    int opened = 0;
    IButton& open = window->addButton("Open");
    open.setAction([&] { ++opened; });
    window->setDefaultButton(open);
    window->show();
    ASSERT_EQ(window->focusedControl(), &tabs);
    // Right twice reaches the last tab; a third does not wrap; Left goes back.
    for (Key k : {Key::Right, Key::Right, Key::Right, Key::Left})
        window->sendKey(k);
    // From tab 0, Right gives 1 and then 2, the third Right stays at 2 and is not reported, and
    // Left gives 1. Hence three reports for four keys.
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_EQ(tabsTold, std::vector<int>({1, 2, 1}));
    window->sendKey(Key::Tab);
    ASSERT_EQ(window->focusedControl(), &table);
    table.selectRow(0);
    for (Key k : {Key::Down, Key::Down, Key::Down, Key::Up})
        window->sendKey(k);
    EXPECT_EQ(table.selectedRow(), 1);
    // The leading 0 comes from selectRow(0) above: a row selected by a call is reported too,
    // unlike the state set on a toggle button. The third Down stays on the last row and reports
    // nothing.
    EXPECT_EQ(rowsTold, std::vector<int>({0, 1, 2, 1}));
    EXPECT_EQ(tabs.selectedIndex(), 1); // the arrows went to the focused control only
    // Return in the table is still the default button's.
    window->sendKey(Key::Return);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(table.selectedRow(), 1);
}

// Follows one tab bar through a series of presses and compares the two logs, selected for changes
// of the selection and told for the drop-down opening and closing. Each step starts from the state
// the one before it left, so a step put in or moved changes both logs.
TEST_P(ViewConformance, TabDropDownOpensFromTheSelectedTabsRightEdgeOnly)
{
    auto window = factory->makeWindow("Main window");
    ITabBar& tabs = window->addTabBar("Main tabs");
    tabs.setTabs({"Favorites", "Recents", "Contacts"});
    std::vector<int> selected;
    std::vector<std::pair<int, bool>> told;
    tabs.setSelectionAction([&](int i) { selected.push_back(i); });
    tabs.setDropDownHandler([&](int i, bool open) { told.emplace_back(i, open); });
    auto menu = factory->makeMenu("Recents filter");
    menu->addItem("All calls");
    tabs.setTabMenu(1, menu.get());
    tabs.setTabMenu(7, menu.get()); // no such tab
    EXPECT_EQ(tabs.tabMenu(7), nullptr);
    window->show();
    // The drop-down area is the last kDropDownWidth points of the tab. If the tab were 100 wide
    // and the area 20, edge would be 99, the last point inside it, and before would be 79, the
    // first point to the left of it.
    const int edge = tabs.tabWidth(1) - 1, before = tabs.tabWidth(1) - ITabBar::kDropDownWidth - 1;
    // The positions make sense only if the tab is wider than its drop-down area; in a narrower
    // tab, before would fall outside the tab.
    ASSERT_GT(before, 0);
    // Not selected: the press in its drop-down area selects the tab and opens nothing.
    tabs.pressTab(1, edge);
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_FALSE(tabs.isDropDownActive(1));
    EXPECT_EQ(selected, std::vector<int>{1});
    // Selected: the right-most points open the menu and select nothing.
    tabs.pressTab(1, edge);
    EXPECT_TRUE(tabs.isDropDownActive(1));
    EXPECT_EQ(selected, std::vector<int>{1});
    tabs.closeDropDown();
    EXPECT_FALSE(tabs.isDropDownActive(1));
    tabs.pressTab(1, before); // left of the area: no menu, and the selected tab deselected
    EXPECT_FALSE(tabs.isDropDownActive(1));
    EXPECT_EQ(tabs.selectedIndex(), -1);
    // With no tab selected the drop-down area only selects.
    tabs.pressTab(1, edge);
    EXPECT_EQ(tabs.selectedIndex(), 1);
    EXPECT_FALSE(tabs.isDropDownActive(1));
    // A tab without a menu: a press selects it, the next deselects it, the third selects it again.
    for (int n = 0; n < 3; ++n)
        tabs.pressTab(0, tabs.tabWidth(0) - 1);
    EXPECT_EQ(tabs.selectedIndex(), 0);
    // Step by step: 1 when the tab is selected, -1 when it is pressed left of the area, 1 when it
    // is selected again, then 0, -1 and 0 for the three presses on the first tab. The press that
    // opened the menu adds no entry.
    EXPECT_EQ(selected, (std::vector<int>{1, -1, 1, 0, -1, 0}));
    if (GetParam() == "qt") {
        // Deselected, the current tab is painted as the others are.
        QTabBar* bar = nullptr;
        // The interface gives no way to the widget, so the tab bar is looked for by its accessible
        // name among the children of the top-level widgets.
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QTabBar* t : top->findChildren<QTabBar*>())
                if (t->accessibleName() == "Main tabs")
                    bar = t;
        ASSERT_NE(bar, nullptr);
        // Taken while tab 0 is selected. Deselecting must change the picture, and selecting the
        // tab again must bring back the very same pixels, which shows that the difference comes
        // from the selection alone.
        const QImage before = bar->grab().toImage();
        tabs.deselectAll();
        const QImage none = bar->grab().toImage();
        EXPECT_NE(before, none);
        tabs.selectTab(0);
        EXPECT_EQ(bar->grab().toImage(), before);
    }
    // Counted here and not earlier, because the Qt branch above selects a tab by a call, and such
    // a selection is reported and makes the log longer.
    const size_t toldBefore = selected.size();
    tabs.deselectAll();
    EXPECT_EQ(tabs.selectedIndex(), -1);
    EXPECT_EQ(selected.size(), toldBefore); // a deselection by the program is not told
    // Taking the menu away while it is open closes it.
    tabs.selectTab(1);
    tabs.pressTab(1, edge);
    ASSERT_TRUE(tabs.isDropDownActive(1));
    // Takes the menu off while it is open, so the bar has to report the closing itself. This gives
    // the last entry of told, {1, false}, without any call to closeDropDown.
    tabs.setTabMenu(1, nullptr);
    EXPECT_FALSE(tabs.isDropDownActive(1));
    EXPECT_EQ(tabs.tabMenu(1), nullptr);
    EXPECT_EQ(told, (std::vector<std::pair<int, bool>>{{1, true}, {1, false}, {1, true}, {1, false}}));
    tabs.setSelectedImageName(1, "recentsButton_noDropdown_BT");
    EXPECT_EQ(tabs.selectedImageName(1), "recentsButton_noDropdown_BT");
    EXPECT_EQ(tabs.selectedImageName(0), "");
}

// The button is added and made the default after show(), so the window has to take it in at once.
// Return, sent from the number field, tests the default button, and Tab tests that the new control
// is a stop on the path.
TEST_P(ViewConformance, AControlAddedToAShownWindowJoinsTheKeyboardPath)
{
    auto window = factory->makeWindow("Call window");
    window->addTextField("Number");
    window->show();
    int transfers = 0;
    IButton& transfer = window->addButton("Transfer");
    transfer.setAction([&] { ++transfers; });
    window->setDefaultButton(transfer);
    window->sendKey(Key::Return);
    EXPECT_EQ(transfers, 1);
    window->sendKey(Key::Tab);
    ASSERT_NE(window->focusedControl(), nullptr);
    EXPECT_EQ(window->focusedControl()->accessibleName(), "Transfer");
}

TEST_P(ViewConformance, SpaceOpensThePopUpsMenuAndEscapeClosesIt)
{
    auto window = factory->makeWindow("Location window");
    LocationEditorLayout l = buildLocationEditor(*window);
    std::vector<std::string> acted;
    l.cancel->setAction([&] { acted.push_back("cancel"); });
    window->show();
    // Two Tabs lead from the location's name over the phone number to the type pop-up, and the
    // ASSERT after them makes sure of it before the keys are tried.
    window->sendKey(Key::Tab);
    window->sendKey(Key::Tab);
    ASSERT_EQ(window->focusedControl(), l.type);
    EXPECT_FALSE(l.type->isMenuOpen());
    window->sendKey(Key::Space);
    EXPECT_TRUE(l.type->isMenuOpen());
    window->sendKey(Key::Escape); // shuts the menu, does not cancel the window
    EXPECT_FALSE(l.type->isMenuOpen());
    // The window has a cancel button that Escape would press. An empty list shows that the open
    // menu took the key first.
    EXPECT_TRUE(acted.empty());
    window->sendKey(Key::Space);
    ASSERT_TRUE(l.type->isMenuOpen());
    window->sendKey(Key::Return); // chooses the shown item, leaves the default button alone
    EXPECT_FALSE(l.type->isMenuOpen());
    // Index 1 was selected before the menu opened, so Return without any arrow key chooses the
    // same item again.
    EXPECT_EQ(l.type->selectedIndex(), 1);
    l.type->openMenu();
    EXPECT_TRUE(l.type->isMenuOpen());
    l.type->closeMenu();
    EXPECT_FALSE(l.type->isMenuOpen());
    // Disabled, it opens neither by key nor by call, and disabling shuts an open menu.
    l.type->openMenu();
    // The menu is opened first so that disabling meets an open one; a menu left open would still
    // let the user choose from a control that is switched off.
    l.type->setEnabled(false);
    EXPECT_FALSE(l.type->isMenuOpen());
    l.type->openMenu();
    EXPECT_FALSE(l.type->isMenuOpen());
}

TEST_P(ViewConformance, PopoverShowsItsControlsAndEscapeClosesIt)
{
    auto window = factory->makeWindow("Main window");
    window->addButton("Call");
    window->show();
    auto popover = factory->makePopover(*window, "Feature tip");
    ILabel& tip = popover->addLabel("Feature tip text");
    IButton& more = popover->addButton("More");
    tip.setText("<a href=\"x\">Call forwarding</a>");
    EXPECT_EQ(tip.text(), "<a href=\"x\">Call forwarding</a>");
    EXPECT_FALSE(popover->isShown());
    popover->show();
    EXPECT_TRUE(popover->isShown());
    // The label was added first but takes no focus, so the focus goes to the button.
    EXPECT_EQ(popover->focusedControl(), &more);
    EXPECT_TRUE(Unnamed(*popover).empty());
    int closed = 0;
    popover->setDidCloseHandler([&] { ++closed; });
    // Without a cancel button Escape closes the popover, and the handler hears it once. Further
    // down, with a cancel button set, the same key runs that button's action and leaves the
    // popover open, because the action here does not close it; closed therefore stays at 1.
    popover->sendKey(Key::Escape);
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed, 1);
    // With a cancel button Escape is that button's, as in any window.
    int cancelled = 0;
    IButton& cancel = popover->addButton("Dismiss");
    cancel.setAction([&] { ++cancelled; });
    popover->setCancelButton(cancel);
    popover->show();
    popover->sendKey(Key::Escape);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(closed, 1);
    popover->close();
    popover->close(); // already closed: heard once
    EXPECT_FALSE(popover->isShown());
    EXPECT_EQ(closed, 2);
}

// A popover resigns when the user goes elsewhere: on Qt another window of the program activated (a
// click into it), on the headless views as the test says the desktop reports it.
TEST_P(ViewConformance, APopoverResignsWhenAnotherWindowIsActivated)
{
    auto window = factory->makeWindow("Main window");
    window->addButton("Call");
    window->show();
    auto popover = factory->makePopover(*window, "Volume");
    popover->addSlider("Level");
    int resigned = 0;
    // The handler closes the popover itself, as a controller would. The closing must not count as
    // a second resignation, which is why the count is compared with exactly 1.
    popover->setDidResignHandler([&] {
        ++resigned;
        popover->close();
    });
    const auto elsewhere = [&] {
        if (GetParam() == "qt") {
            window->show(); // brought to the front and activated, as a click into it does
            QApplication::processEvents();
        } else {
            HeadlessViewFactory::clickElsewhere(*popover);
        }
    };
    popover->show();
    // Lets Qt deliver the activation of the popover before the other window is activated. Without
    // this turn there might be no active popover yet that could resign.
    QApplication::processEvents();
    ASSERT_TRUE(popover->isShown());
    elsewhere();
    EXPECT_EQ(resigned, 1);
    EXPECT_FALSE(popover->isShown());
    elsewhere(); // closed already: nothing to resign
    EXPECT_EQ(resigned, 1);
}

TEST_P(ViewConformance, ToolTipsAreKeptAsPlainText)
{
    auto window = factory->makeWindow("Main window");
    IButton& message = window->addMessageButton("Status message");
    IPopUp& status = window->addPopUp("Connection status");
    auto menu = factory->makeMenu("Call menu");
    IMenuItem& hold = menu->addItem("Hold");
    // Three kinds of object go through the same checks by way of IControl: a message button, a
    // pop-up and a menu item. Their tips hold plain words, markup with an ampersand, and a line
    // break.
    const std::pair<IControl*, const char*> rows[] = {
        {&message, "Click for details"}, {&status, "<b>Go online</b> & more"}, {&hold, "Line one\nline two"}};
    for (auto [control, tip] : rows) {
        EXPECT_EQ(control->toolTip(), "") << control->accessibleName();
        control->setToolTip(tip);
        EXPECT_EQ(control->toolTip(), tip) << control->accessibleName();
    }
    message.setToolTip("");
    EXPECT_EQ(message.toolTip(), "");
}

TEST_P(ViewConformance, TextViewIsReadOnlyAndTabLeavesIt)
{
    auto window = factory->makeWindow("Licence window");
    ITextView& text = window->addTextView("Licence text");
    IButton& accept = window->addButton("Accept");
    // The text holds a line break, tags and a tab character, so a view that read markup or turned
    // tabs into spaces would give back something else. The same string is compared again after
    // each key.
    text.setText("Line one\n<b>two</b>\tthree");
    EXPECT_EQ(text.text(), "Line one\n<b>two</b>\tthree");
    window->show();
    // The text view takes the focus though it cannot be edited, so that it can be scrolled and
    // read by keyboard. Tab must then move on to the button and not be typed into the text.
    ASSERT_EQ(window->focusedControl(), &text);
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), &accept);
    EXPECT_EQ(text.text(), "Line one\n<b>two</b>\tthree");
    window->makeFirstResponder(text);
    EXPECT_EQ(window->focusedControl(), &text);
    window->sendKey(Key::Space); // typing changes nothing
    EXPECT_EQ(text.text(), "Line one\n<b>two</b>\tthree");
}

TEST_P(ViewConformance, WindowsCloseAndTheFirstResponderCanBeChosen)
{
    auto window = factory->makeWindow("Set-up window");
    ITextField& server = window->addTextField("Server");
    ITextField& extension = window->addTextField("Extension");
    IImageView& marker = window->addImageView("Server marker");
    EXPECT_FALSE(window->isShown());
    window->show();
    EXPECT_TRUE(window->isShown());
    ASSERT_EQ(window->focusedControl(), &server);
    window->makeFirstResponder(extension);
    EXPECT_EQ(window->focusedControl(), &extension);
    // An image view takes no focus, so the request changes nothing and the extension field keeps
    // it; the focus is not lost either.
    window->makeFirstResponder(marker); // takes no focus
    EXPECT_EQ(window->focusedControl(), &extension);
    window->close();
    EXPECT_FALSE(window->isShown());
}

TEST_P(ViewConformance, ModalAlertAnswersTheChosenButton)
{
    auto window = factory->makeWindow("Licence window");
    window->addButton("Decline");
    window->show();
    struct Case {
        const char* how;
        std::function<void(IAlert&)> user;
        int response;
    };
    // A response is 1000 plus the button's place in the order of adding: "Accept" is 1000 and
    // "Quit" 1001. "Quit" is also the cancel button, so Escape gives the same answer as a click on
    // it.
    const Case cases[] = {
        {"Return is the first button's", [](IAlert& a) { a.sendKey(Key::Return); }, 1000},
        {"Escape is the cancel button's", [](IAlert& a) { a.sendKey(Key::Escape); }, 1001},
        {"a click on the second", [](IAlert& a) { a.buttons()[1]->click(); }, 1001},
        {"a click on the first", [](IAlert& a) { a.buttons()[0]->click(); }, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A new alert for each case, without a parent window, so that no answer or shown state is
        // carried over from the case before.
        auto alert = factory->makeAlert(nullptr, "Decline confirmation");
        alert->setMessageText("Quit <now>?");
        alert->setInformativeText("Tom & Jerry");
        alert->addButton("Accept");
        IButton& quit = alert->addButton("Quit");
        alert->setCancelButton(quit);
        EXPECT_EQ(alert->messageText(), "Quit <now>?");
        EXPECT_EQ(alert->informativeText(), "Tom & Jerry");
        ASSERT_EQ(alert->buttons().size(), 2u);
        EXPECT_EQ(alert->buttons()[0]->accessibleName(), "Accept");
        // Set by the user's part while the alert runs. It proves two things at once: that this
        // part ran at all, and that the alert was on the screen when it did.
        bool shownWhileAsked = false;
        AnswerNextModal(
            [&, user = c.user](IAlert& a) {
                shownWhileAsked = a.isShown();
                user(a);
            },
            *alert);
        EXPECT_EQ(alert->runModal(), c.response);
        EXPECT_TRUE(shownWhileAsked);
        EXPECT_FALSE(alert->isShown());
    }
}

TEST_P(ViewConformance, SheetAlertReturnsAtOnceAndReportsItsButton)
{
    auto window = factory->makeWindow("Main window");
    window->addButton("Call");
    window->show();
    auto sheet = factory->makeAlert(window.get(), "Status details");
    sheet->setTitle("kCODMessageError");
    sheet->setMessageText("kCODMessageNetworkUnavailable");
    sheet->addButton("OK");
    std::vector<int> answers;
    sheet->beginSheet([&](int r) { answers.push_back(r); });
    EXPECT_TRUE(sheet->isShown());
    // beginSheet must return before there is an answer. Unlike runModal it does not wait, so a
    // listener called this early would mean that the sheet had been answered by itself.
    EXPECT_TRUE(answers.empty());
    sheet->sendKey(Key::Return);
    EXPECT_FALSE(sheet->isShown());
    EXPECT_EQ(answers, std::vector<int>({1000}));
    // The same alert is used a second time, now without a listener, so the click must close the
    // sheet and cope with having nobody to tell.
    sheet->beginSheet(); // without a listener
    sheet->buttons()[0]->click();
    EXPECT_FALSE(sheet->isShown());
}

// The action reads the button's own state, so the log shows whether the flip came first: the click
// turns it from off to on and logs true, Space turns it back and logs false. In the other order
// the log would be false, true.
TEST_P(ViewConformance, TwoStateButtonFlipsBeforeItsActionAndSetStateRunsNothing)
{
    auto window = factory->makeWindow("Call window");
    IToggleButton& hold = window->addToggleButton("Hold");
    std::vector<bool> seen;
    hold.setAction([&] { seen.push_back(hold.state()); });
    hold.setState(true);
    hold.setState(false);
    EXPECT_TRUE(seen.empty());
    window->show();
    hold.click();
    window->sendKey(Key::Space); // the focused button
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    hold.setEnabled(false);
    hold.click();
    EXPECT_EQ(seen.size(), 2u);
}

TEST_P(ViewConformance, SliderClampsAndTakesArrowsOrGivesThemToItsHandler)
{
    auto window = factory->makeWindow("Volume window");
    ISlider& slider = window->addSlider("Volume");
    int moved = 0;
    slider.setAction([&] { ++moved; });
    slider.setRange(0.0f, 1.0f);
    // A value set by the controller is clamped to the range, 2.0 to 1.0, and does not run the
    // action; the moves made by key and by slideTo below do run it.
    slider.setValue(2.0f);
    EXPECT_FLOAT_EQ(slider.value(), 1.0f);
    EXPECT_EQ(moved, 0);
    window->show();
    window->sendKey(Key::Down);
    // One arrow key moves the slider by a tenth of this range, from 1.0 to 0.9. The tolerance
    // allows for a widget that keeps whole steps or rounds the float.
    EXPECT_NEAR(slider.value(), 0.9f, 1e-4);
    EXPECT_EQ(moved, 1);
    slider.slideTo(-1.0f);
    EXPECT_FLOAT_EQ(slider.value(), 0.0f);
    EXPECT_EQ(moved, 2);
    std::vector<Key> handled;
    // The handler takes Up by returning true, so the slider stays at 0 and its action does not
    // run. Any other key would be handed back to the slider.
    slider.setKeyHandler([&](Key k) {
        handled.push_back(k);
        return k == Key::Up;
    });
    window->sendKey(Key::Up);
    EXPECT_EQ(handled, std::vector<Key>{Key::Up});
    EXPECT_FLOAT_EQ(slider.value(), 0.0f);
    EXPECT_EQ(moved, 2);
}

TEST_P(ViewConformance, MenuButtonOpensItsMenuAndMenusKeepSeparatorsAndTags)
{
    auto window = factory->makeWindow("Call window");
    IMenuButton& button = window->addMenuButton("Transfer to");
    auto menu = factory->makeMenu("Held calls");
    IMenuItem& first = menu->addItem("Alice");
    first.setTag(7);
    IMenuItem& separator = menu->addSeparator();
    menu->addItem("Other Number...");
    // A separator gets a name of its own, with a number, so that it too can be found by name like
    // the other items.
    EXPECT_EQ(separator.accessibleName(), "Separator 1");
    EXPECT_TRUE(separator.isSeparator());
    EXPECT_FALSE(separator.isEnabled());
    EXPECT_EQ(first.tag(), 7);
    EXPECT_EQ(menu->items().size(), 3u);
    button.click(); // no menu yet: nothing
    EXPECT_FALSE(button.isMenuOpen());
    // The menu's ownership passes to the button, and the local pointer is null from here on. The
    // item is therefore looked up again through button.menu(), which shows that the tag came along
    // with it.
    button.setMenu(std::move(menu));
    ASSERT_NE(button.menu(), nullptr);
    EXPECT_EQ(button.menu()->findByAccessibleName("Alice")->tag(), 7);
    window->show();
    button.click();
    EXPECT_TRUE(button.isMenuOpen());
    button.closeMenu();
    EXPECT_FALSE(button.isMenuOpen());
    button.setEnabled(false);
    // Disabled, the button must not open its menu, although it has one now; the earlier click did
    // nothing because there was no menu at all.
    button.click();
    EXPECT_FALSE(button.isMenuOpen());
}

TEST_P(ViewConformance, SearchFieldHearsTypingAndCompletionsReplaceTheText)
{
    auto window = factory->makeWindow("Transfer window");
    ISearchField& field = window->addSearchField("Transfer target");
    std::vector<std::string> heard;
    field.setTextChangedAction([&] { heard.push_back(field.text()); });
    // Text set by the controller is not reported, so a controller that fills the field from its
    // own listener does not call itself again. typeText stands for the user and is reported, here
    // once for both letters together.
    field.setText("set by the controller");
    EXPECT_TRUE(heard.empty());
    field.setText("");
    window->show();
    field.typeText("Al");
    EXPECT_EQ(heard, std::vector<std::string>{"Al"});
    field.setCompletions({"Alice Smith", "Alan Jones"});
    EXPECT_TRUE(field.isCompletionListShown());
    EXPECT_EQ(field.completions(), (std::vector<std::string>{"Alice Smith", "Alan Jones"}));
    // There are two completions, so index 5 is ignored: the text stays "Al". A valid choice then
    // replaces the whole typed text, not just the rest of the word, and shuts the list.
    field.chooseCompletion(5); // out of range
    EXPECT_EQ(field.text(), "Al");
    field.chooseCompletion(1);
    EXPECT_EQ(field.text(), "Alan Jones");
    EXPECT_FALSE(field.isCompletionListShown());
    field.setCompletions({"x"});
    // An empty list of completions shuts the list that the line before opened.
    field.setCompletions({});
    EXPECT_FALSE(field.isCompletionListShown());
}

TEST_P(ViewConformance, SearchFieldKeysReachItsHandlerBeforeTheWindow)
{
    auto window = factory->makeWindow("Orsavel");
    ISearchField& field = window->addSearchField("Name or number");
    IButton& ok = window->addButton("OK");
    window->setDefaultButton(ok);
    int clicks = 0;
    ok.setAction([&] { ++clicks; });
    std::vector<Key> heard;
    // Takes Return and Down while the field holds "take"; leaves every key otherwise.
    field.setKeyHandler([&](Key k) {
        heard.push_back(k);
        return field.text() == "take";
    });
    window->show();
    window->makeFirstResponder(field);
    field.setText("take");
    window->sendKey(Key::Return);
    window->sendKey(Key::Down);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(heard, (std::vector<Key>{Key::Return, Key::Down}));
    field.setText("leave");
    window->sendKey(Key::Return);
    EXPECT_EQ(clicks, 1);
    // Tab is the window's alone.
    heard.clear();
    window->sendKey(Key::Tab);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(window->focusedControl(), &ok);
}

TEST_P(ViewConformance, RowListRowsOfControlsHoverHighlightAndKeys)
{
    auto window = factory->makeWindow("Results");
    IRowList& list = window->addRowList("Search results");
    IButton& after = window->addButton("After");
    IButton& ok = window->addButton("OK");
    window->setDefaultButton(ok);
    std::vector<std::string> heard;
    ok.setAction([&] { heard.push_back("default"); });
    // Each pass copies the name into a string of its own, and the actions copy it again, so they
    // can run long after the loop has ended. heard is shared by reference and keeps the order of
    // all the events.
    for (std::string name : {"Ann", "Bob"}) {
        IRow& row = list.addRow(name);
        row.addLabel("Name").setText("<b>" + name + "</b>");
        row.addButton("Audio call").setAction([&heard, name] { heard.push_back("call " + name); });
        row.addToggleButton("Favorite").setAction([&heard, name] { heard.push_back("star " + name); });
        row.addImageView("Preferred").setImageName("callBT");
        row.setPointerHandlers([&heard, name] { heard.push_back("enter " + name); },
                               [&heard, name] { heard.push_back("leave " + name); });
    }
    // Both rows have an "Audio call" and a "Favorite". If the window counted the rows' controls
    // among its own, these would be reported as duplicates; an empty result shows that such names
    // need to be unique within a row only.
    EXPECT_TRUE(Unnamed(*window).empty());
    ASSERT_EQ(list.rows().size(), 2u);
    IRow& ann = *list.rows()[0];
    IRow& bob = *list.rows()[1];
    EXPECT_EQ(ann.accessibleName(), "Ann");
    for (IRow* row : list.rows())
        for (const char* name : {"Name", "Audio call", "Favorite", "Preferred"})
            EXPECT_NE(row->findByAccessibleName(name), nullptr) << row->accessibleName() << " " << name;
    // The row hands out plain controls, so a cast is needed to get at the label's text.
    EXPECT_EQ(dynamic_cast<ILabel*>(ann.findByAccessibleName("Name"))->text(), "<b>Ann</b>");
    window->show();

    // The pointer: one enter and one leave however often it is reported; none on a hidden row.
    ann.pointerEnter();
    ann.pointerEnter();
    ann.pointerLeave();
    ann.pointerLeave();
    bob.setHidden(true);
    bob.pointerEnter();
    EXPECT_TRUE(bob.isHidden());
    bob.setHidden(false);
    EXPECT_EQ(heard, (std::vector<std::string>{"enter Ann", "leave Ann"}));
    heard.clear();
    bob.setHighlighted(true);
    EXPECT_TRUE(bob.isHighlighted());
    EXPECT_FALSE(ann.isHighlighted());
    dynamic_cast<IButton*>(bob.findByAccessibleName("Audio call"))->click();
    auto* star = dynamic_cast<IToggleButton*>(ann.findByAccessibleName("Favorite"));
    star->click();
    EXPECT_TRUE(star->state());
    EXPECT_EQ(heard, (std::vector<std::string>{"call Bob", "star Ann"}));
    heard.clear();

    // Keys: the focused list's handler first; Return it leaves is the window's; its rows' controls
    // are not on the keyboard path.
    list.setKeyHandler([&](Key k) {
        heard.push_back(k == Key::Down ? "down" : k == Key::Up ? "up" : k == Key::Right ? "right" : k == Key::Return ? "return" : "other");
        return k != Key::Return;
    });
    window->makeFirstResponder(list);
    ASSERT_EQ(window->focusedControl(), &list);
    window->sendKey(Key::Down);
    window->sendKey(Key::Up);
    window->sendKey(Key::Right);
    window->sendKey(Key::Return);
    EXPECT_EQ(heard, (std::vector<std::string>{"down", "up", "right", "return", "default"}));
    list.scrollToRow(1);
    // There is no row 7; the call has to return without harm, and the focus test that follows
    // still has to hold.
    list.scrollToRow(7);
    // The next stop is the button after the list, not a button inside a row, although the rows
    // hold four of them.
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), &after);

    // ann, bob and star refer to the rows taken out here and must not be used beyond this line.
    // The list itself stays usable and takes a new row.
    list.removeAllRows();
    EXPECT_TRUE(list.rows().empty());
    list.addRow("Cy").addButton("Audio call");
    EXPECT_EQ(list.rows().size(), 1u);
}

TEST_P(ViewConformance, SlideContainerSwapsItsPanelWithOrWithoutASlide)
{
    auto window = factory->makeWindow("Orsavel");
    ISlideContainer& pane = window->addSlideContainer("Search panel");
    auto list = factory->makePanel("Results");
    list->addLabel("Title").setText("Address Book");
    auto editor = factory->makePanel("Editor");
    editor->addButton("Save");
    EXPECT_TRUE(Unnamed(*window).empty());
    window->show();
    // With animations off, a completion runs before showPanel returns. That is why done can be
    // compared with 2 right after the two calls, on either backend and without an event loop.
    pane.setAnimates(false);
    EXPECT_FALSE(pane.animates());
    int done = 0;
    pane.showPanel(list.get(), Slide::None, [&] { ++done; });
    EXPECT_EQ(pane.shownPanel(), list.get());
    pane.showPanel(editor.get(), Slide::FromRight, [&] { ++done; });
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(pane.isSliding());
    EXPECT_EQ(pane.shownPanel(), editor.get());
    EXPECT_NE(editor->findByAccessibleName("Save"), nullptr);
    pane.showPanel(list.get(), Slide::FromBottom);
    EXPECT_EQ(pane.shownPanel(), list.get());
    if (GetParam() == "qt") {
        // The shown panel takes the container's size when that changes, as a window's layout does.
        QWidget* container = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* w : top->findChildren<QWidget*>())
                if (w->accessibleName() == "Search panel")
                    container = w;
        ASSERT_NE(container, nullptr);
        QWidget* panel = nullptr;
        // Looks at direct children only and picks the visible one, since a panel swapped out may
        // still be a hidden child of the container.
        for (QWidget* w : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible())
                panel = w;
        ASSERT_NE(panel, nullptr);
        // The container is visible, so Qt delivers the resize within this call and the panel's
        // size can be checked at once.
        container->resize(317, 211);
        EXPECT_EQ(panel->geometry(), QRect(0, 0, 317, 211));
    }
    pane.showPanel(nullptr, Slide::None);
    EXPECT_EQ(pane.shownPanel(), nullptr);

    // Animated on a shown window: Qt slides and reports the end; the headless backend has no time.
    pane.setAnimates(true);
    // Puts a known panel in place without a slide, so that the slide below has something to push
    // out.
    pane.showPanel(list.get(), Slide::None);
    bool slid = false;
    // Until the slide's end is reported, bounded by a time-out that only a fault reaches.
    QEventLoop wait;
    // Returns at once on the headless backend, or when the end has already come. This matters
    // because a quit() sent before exec() is lost: waiting for an end already reported would last
    // until the time-out. The time-out only ends the wait; the checks after it decide whether the
    // test passes.
    auto waitFor = [&](const std::function<bool()>& done) {
        if (GetParam() != "qt" || done())
            return;
        QTimer::singleShot(10000, &wait, &QEventLoop::quit);
        wait.exec();
    };
    pane.showPanel(editor.get(), Slide::FromRight, [&] {
        slid = true;
        wait.quit();
    });
    if (GetParam() == "qt")
        EXPECT_TRUE(pane.isSliding());
    waitFor([&] { return slid; });
    EXPECT_TRUE(slid);
    EXPECT_FALSE(pane.isSliding());
    EXPECT_EQ(pane.shownPanel(), editor.get());
    // A new slide while one runs ends the running one first.
    int ends = 0;
    pane.showPanel(list.get(), Slide::FromTop, [&] { ++ends; });
    // Starting this slide must first run the end of the one before, so ends goes to 1 within the
    // call and to 2 when this slide is over. Only the second completion leaves the event loop.
    pane.showPanel(editor.get(), Slide::FromLeft, [&] {
        ++ends;
        wait.quit();
    });
    waitFor([&] { return ends == 2; });
    EXPECT_EQ(ends, 2);
    EXPECT_EQ(pane.shownPanel(), editor.get());
    // The window goes before its panels (and while a slide may run).
    pane.showPanel(list.get(), Slide::FromBottom);
    window.reset();
}

// A panel shown in a slide container is on its window's keyboard path while it shows: its list
// takes the focus (asked of the panel or the window) and the window's keys; swapped out, it leaves
// the path, and shown again (a screen the user comes back to) its list takes the keys once more.
TEST_P(ViewConformance, APanelInASlideContainerTakesTheFocusAndTheKeys)
{
    auto window = factory->makeWindow("Orsavel");
    IButton& dial = window->addButton("Dial");
    ISlideContainer& pane = window->addSlideContainer("Contacts");
    auto people = factory->makePanel("People");
    IRowList& list = people->addRowList("People list");
    list.addRow("Ann").addLabel("Name").setText("Ann");
    std::vector<std::string> heard;
    list.setKeyHandler([&](Key k) {
        heard.push_back(k == Key::Down ? "down" : k == Key::Up ? "up" : "other");
        return true;
    });
    auto details = factory->makePanel("Details");
    IButton& back = details->addButton("Back");
    pane.setAnimates(false);
    window->show();
    pane.showPanel(people.get(), Slide::None);
    EXPECT_TRUE(people->isShown());
    // Asked of the panel, the focus must be seen from both sides: the window and the panel name
    // the same control. Keys sent to either of them then reach the list's handler.
    people->makeFirstResponder(list);
    EXPECT_EQ(window->focusedControl(), &list);
    EXPECT_EQ(people->focusedControl(), &list);
    window->sendKey(Key::Down);
    people->sendKey(Key::Up);
    EXPECT_EQ(heard, (std::vector<std::string>{"down", "up"}));

    pane.showPanel(details.get(), Slide::FromRight);
    details->makeFirstResponder(back);
    EXPECT_EQ(window->focusedControl(), &back);
    // Once the panel is swapped out it must not name a focused control any more, though its list
    // was the last one to have the focus there.
    EXPECT_EQ(people->focusedControl(), nullptr);
    window->makeFirstResponder(list);
    EXPECT_EQ(window->focusedControl(), &back) << "a panel swapped out takes no focus";

    pane.showPanel(people.get(), Slide::FromLeft);
    // The "Back" button belongs to the panel just swapped out. Which control has the focus now is
    // left open; the test then sets it itself.
    EXPECT_NE(window->focusedControl(), &back);
    window->makeFirstResponder(list);
    EXPECT_EQ(window->focusedControl(), &list);
    window->sendKey(Key::Down);
    EXPECT_EQ(heard.size(), 3u);
    window->makeFirstResponder(dial);
    // The focus is now on the window's own button, so the panel has none, although it is the one
    // being shown.
    EXPECT_EQ(people->focusedControl(), nullptr);
    // The shown panel may go first.
    people->makeFirstResponder(list);
    // The panel is destroyed while it is shown and its list has the focus. The container must
    // forget it, and the window must be able to move the focus without reaching for the list that
    // is gone.
    people.reset();
    EXPECT_EQ(pane.shownPanel(), nullptr);
    window->makeFirstResponder(dial);
    EXPECT_EQ(window->focusedControl(), &dial);
}

TEST_P(ViewConformance, PanelsStackInTheirWindowAndJoinItsKeyboardPath)
{
    auto window = factory->makeWindow("Main window");
    window->addButton("Dial");
    auto first = factory->makePanel("Call 1");
    auto second = factory->makePanel("Call 2");
    first->setHeight(60);
    second->setHeight(80);
    int ends = 0;
    first->addButton("End call 1").setAction([&] { ++ends; });
    first->addLabel("Caller 1");
    second->addButton("End call 2");
    EXPECT_EQ(first->container(), nullptr);
    window->addPanel(*first);
    window->addPanel(*second);
    window->show();
    EXPECT_EQ(window->panels(), (std::vector<IPanel*>{first.get(), second.get()}));
    EXPECT_EQ(second->container(), window.get());
    EXPECT_TRUE(first->isShown());
    EXPECT_EQ(second->height(), 80);
    EXPECT_EQ(first->top(), 0);
    // The panels are stacked in the order they were added, each one starting where those above it
    // end: the first is 60 high, so the second starts at 60.
    EXPECT_EQ(second->top(), 60);
    EXPECT_NE(window->findByAccessibleName("End call 2"), nullptr);
    // Notes the focused control and then tabs, so a call with n steps also moves the focus n
    // times. With three stops, path(4) starts at "Dial" and leaves the focus on "End call 1".
    auto path = [&](int steps) {
        std::vector<std::string> names;
        for (int i = 0; i < steps; ++i) {
            IControl* f = window->focusedControl();
            names.push_back(f ? f->accessibleName() : "(none)");
            window->sendKey(Key::Tab);
        }
        return names;
    };
    EXPECT_EQ(path(4), std::vector<std::string>({"Dial", "End call 1", "End call 2", "Dial"}));
    // Keys typed into a panel are the window's; the panel knows its focused control.
    first->makeFirstResponder(*first->findByAccessibleName("End call 1"));
    ASSERT_NE(first->focusedControl(), nullptr);
    EXPECT_EQ(second->focusedControl(), nullptr);
    first->sendKey(Key::Space);
    EXPECT_EQ(ends, 1);
    // A popover opens over a panel.
    auto popover = factory->makePopover(*first, "Call volume");
    popover->addSlider("Volume");
    popover->show();
    EXPECT_TRUE(popover->isShown());
    popover->close();
    // A closed panel takes no room; taking one out moves those below it up and ends its part of the path.
    first->close();
    EXPECT_FALSE(first->isShown());
    // Closing the first panel gives its 60 points back, so the second moves up to 0; shown again,
    // the first takes its old place above and pushes the second down to 60. It stays the window's
    // panel all the while.
    EXPECT_EQ(second->top(), 0);
    first->show();
    EXPECT_EQ(second->top(), 60);
    // Puts the focus on a control that is not in the panel about to leave, so that the walk after
    // the removal starts from a known place.
    window->makeFirstResponder(*window->findByAccessibleName("Dial"));
    window->removePanel(*first);
    EXPECT_EQ(first->container(), nullptr);
    EXPECT_FALSE(first->isShown());
    EXPECT_EQ(second->top(), 0);
    EXPECT_EQ(path(3), std::vector<std::string>({"Dial", "End call 2", "Dial"}));
    // Adding a panel to another window takes it out of the first.
    auto other = factory->makeWindow("Second window");
    // The panel is not removed by hand first; adding it to the second window has to take it out of
    // the first, or two windows would hold the same panel.
    other->addPanel(*second);
    EXPECT_TRUE(window->panels().empty());
    EXPECT_EQ(second->container(), other.get());
    // A panel that goes away leaves its window; a window that goes first lets its panels go.
    second.reset();
    EXPECT_TRUE(other->panels().empty());
    window->addPanel(*first);
    // The window is destroyed with a panel still in it. The panel belongs to the test, so it must
    // come out with no container and still take new controls.
    window.reset();
    EXPECT_EQ(first->container(), nullptr);
    first->addButton("Still usable").click();
}

// A window that keeps the panels it gives up (the alert's): one put back stacks, shows and takes the
// keys as a new one would; on Qt its widget stays a child of the window meanwhile, never a window.
// Either side may go first.
TEST_P(ViewConformance, AWindowThatKeepsRemovedPanelsTakesThemBackAsNew)
{
    auto window = factory->makeWindow("Alert");
    // Has to be set before the first removal, as it decides what becomes of a panel that is taken
    // out.
    window->setKeepsRemovedPanels(true);
    auto first = factory->makePanel("Call 1");
    auto second = factory->makePanel("Call 2");
    first->setHeight(60);
    second->setHeight(80);
    int answers = 0;
    first->addButton("Answer 1").setAction([&] { ++answers; });
    second->addButton("Answer 2");
    window->addPanel(*first);
    window->show();
    const bool qt = GetParam() == "qt";
    // The first round puts in panels that were not removed before or were removed once; the second
    // repeats it with both of them kept by the window. Each round ends with the first panel alone
    // in the window, which is the state the next one starts from.
    for (int round = 0; round < 2; ++round) {
        window->removePanel(*first);
        EXPECT_EQ(first->container(), nullptr);
        EXPECT_FALSE(first->isShown());
        EXPECT_TRUE(window->panels().empty());
        if (qt)
            EXPECT_FALSE(QtPanelWidget(*first)->isWindow());
        window->addPanel(*second);
        window->addPanel(*first);
        EXPECT_EQ(window->panels(), (std::vector<IPanel*>{second.get(), first.get()}));
        EXPECT_TRUE(first->isShown());
        // The panels go back in the other order, the second one first. Being 80 high, it puts the
        // first panel's top at 80, so a place remembered from before would show up as a wrong
        // value.
        EXPECT_EQ(first->top(), 80);
        first->makeFirstResponder(*first->findByAccessibleName("Answer 1"));
        first->sendKey(Key::Space);
        // One press in each round and exactly one answer: a panel whose keys were connected again
        // on each return would count more.
        EXPECT_EQ(answers, round + 1);
        window->removePanel(*second);
        EXPECT_EQ(first->top(), 0);
    }
    // Kept here, then taken by a window that lets its panels go: there it is a window of its own again.
    auto other = factory->makeWindow("Main window");
    // The second panel was last removed from the window that keeps its panels. Adding it here must
    // end that keeping, so that the removal below follows the rule of its new window.
    other->addPanel(*second);
    EXPECT_EQ(second->container(), other.get());
    other->removePanel(*second);
    if (qt)
        EXPECT_TRUE(QtPanelWidget(*second)->isWindow());
    // A kept panel that goes first, then the window with one kept; the last one outlives it.
    window->removePanel(*first);
    auto third = factory->makePanel("Call 3");
    window->addPanel(*third);
    window->removePanel(*third);
    // The kept panel is destroyed while the window still lives, so the window must drop what it
    // kept of it; the reset that follows then covers the opposite order, with the first panel
    // still kept.
    third.reset();
    window.reset();
    EXPECT_EQ(first->container(), nullptr);
    first->addButton("Still usable").click();
    other->addPanel(*first);
    EXPECT_EQ(first->container(), other.get());
}

TEST_P(ViewConformance, CheckBoxFlipsBeforeItsActionAndSetStateRunsNothing)
{
    auto window = factory->makeWindow("Preferences");
    ICheckBox& box = window->addCheckBox("Show alerts");
    box.setTitle("Show alerts for incoming calls & transfers");
    EXPECT_EQ(box.title(), "Show alerts for incoming calls & transfers");
    std::vector<bool> seen;
    // The action reads the state as it is after the flip. The box was set to on without running
    // it, so the click logs false and Space logs true.
    box.setAction([&] { seen.push_back(box.state()); });
    box.setState(true);
    EXPECT_TRUE(box.state());
    EXPECT_TRUE(seen.empty());
    window->show();
    ASSERT_EQ(window->focusedControl(), &box);
    box.click();
    window->sendKey(Key::Space);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    box.setEnabled(false);
    box.click();
    EXPECT_EQ(seen.size(), 2u);
    // The click on the disabled box must change neither the log nor the state, which stays on from
    // the Space before.
    EXPECT_TRUE(box.state());
}

TEST_P(ViewConformance, RadioGroupChoosesTaggedCellsByClickAndArrowKeys)
{
    auto window = factory->makeWindow("Preferences");
    ITextField& before = window->addTextField("Before");
    IRadioGroup& group = window->addRadioGroup("Audio marking");
    group.addCell("None", 1);
    group.addCell("Value", 2);
    EXPECT_EQ(group.cellTitles(), (std::vector<std::string>{"None", "Value"}));
    // No cell is selected at the start, and -1 stands for that; the tags used here are 1 and 2, so
    // it cannot be mistaken for a cell.
    EXPECT_EQ(group.selectedTag(), -1);
    std::vector<int> seen;
    group.setAction([&] { seen.push_back(group.selectedTag()); });
    // selectTag is the controller's way and runs no action, while choose is the user's way and
    // does. Both ignore a tag that no cell has: 7 leaves 2 selected, and 9 adds nothing to the
    // log.
    group.selectTag(2);
    group.selectTag(7); // unknown: kept
    EXPECT_EQ(group.selectedTag(), 2);
    EXPECT_TRUE(seen.empty());
    window->show();
    group.choose(1);
    group.choose(9);
    EXPECT_EQ(seen, (std::vector<int>{1}));
    window->makeFirstResponder(before);
    window->sendKey(Key::Tab);
    // Reached by one Tab from the field before it: the group is a single stop on the path, and the
    // arrow keys move among its cells.
    ASSERT_EQ(window->focusedControl(), &group);
    window->sendKey(Key::Down);
    EXPECT_EQ(group.selectedTag(), 2);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    group.setEnabled(false);
    group.choose(1);
    EXPECT_EQ(group.selectedTag(), 2);
    EXPECT_EQ(seen.size(), 2u);
}

TEST_P(ViewConformance, ToolBarTurnsOneItemOnBeforeItsActionAndTakesNoFocus)
{
    auto window = factory->makeWindow("Preferences");
    IToolBar& bar = window->addToolBar("Preference panes");
    IToolBarItem& general = bar.addItem("General", 3);
    IToolBarItem& account = bar.addItem("Account", 0);
    general.setTitle("General");
    account.setTitle("Account");
    ITextField& field = window->addTextField("Server");
    EXPECT_EQ(bar.checkedItem(), nullptr);
    std::vector<std::string> seen;
    // item is captured by value because the loop's variable changes and then ends, while seen and
    // bar are captured by reference. The text it logs also says whether this item was already the
    // checked one when its action ran.
    for (IToolBarItem* item : bar.items())
        item->setAction([&, item] {
            seen.push_back(item->title() + " " + std::to_string(item->tag()) + (bar.checkedItem() == item ? " on" : " off"));
        });
    // Turning an item on by a call runs no action. It also gives the next step something to undo:
    // activating "Account" has to switch "General" off.
    general.setChecked(true);
    EXPECT_TRUE(seen.empty());
    window->show();
    EXPECT_EQ(window->focusedControl(), &field);
    account.activate();
    EXPECT_TRUE(account.isChecked());
    EXPECT_FALSE(general.isChecked());
    general.setEnabled(false);
    general.activate();
    EXPECT_EQ(seen, (std::vector<std::string>{"Account 0 on"}));
    // Chosen again, the item that is on stays on and runs nothing more.
    account.activate();
    EXPECT_TRUE(account.isChecked());
    EXPECT_EQ(seen.size(), 1u);
    // The text field is the one stop on the path, so Tab comes back to it; the tool bar's items
    // are passed over.
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), &field);
    EXPECT_EQ(window->findByAccessibleName("Preference panes"), &bar);
    if (GetParam() == "qt") {
        // An assistive tool toggles the item's button instead of clicking it: the same choice.
        general.setEnabled(true);
        QWidget* button = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (w->accessibleName() == "General" && w->inherits("QToolButton"))
                button = w;
        ASSERT_NE(button, nullptr);
        // toggle() changes the checked state without a click, so a connection to clicks alone
        // would miss it. The action must run and the other item must go off, just as when the item
        // is activated.
        static_cast<QAbstractButton*>(button)->toggle();
        EXPECT_EQ(seen.back(), "General 3 on");
        EXPECT_FALSE(account.isChecked());
    }
}

// A field's end of editing: Tab, another first responder, Return, the window's own end of editing
// and another window shown all ask it; a refusal keeps the focus and Return does nothing more.
TEST_P(ViewConformance, FieldThatRefusesToEndEditingKeepsTheFocus)
{
    auto window = factory->makeWindow("Preferences");
    ITextField& marking = window->addTextField("Audio marking value");
    ITextField& other = window->addTextField("Signalling marking value");
    IButton& done = window->addButton("Done");
    window->setDefaultButton(done);
    int clicks = 0;
    done.setAction([&] { ++clicks; });
    std::vector<std::string> asked;
    // Allows the end of editing when the text is "63" and refuses it otherwise. It notes the text
    // at each question, so the length of asked counts how often the window asked.
    marking.setEndEditingHandler([&] {
        asked.push_back(marking.text());
        return marking.text() == "63";
    });
    window->show();
    window->makeFirstResponder(marking);
    marking.setText("64");
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), &marking);
    window->makeFirstResponder(other);
    EXPECT_EQ(window->focusedControl(), &marking);
    window->sendKey(Key::Return);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(window->endEditing());
    EXPECT_EQ(window->focusedControl(), &marking);
    // Four attempts, four questions: Tab, the other field made first responder, Return, and
    // endEditing. Nothing is asked twice for one attempt.
    EXPECT_EQ(asked, (std::vector<std::string>{"64", "64", "64", "64"}));

    marking.setText("63");
    EXPECT_TRUE(window->endEditing());
    window->sendKey(Key::Return);
    EXPECT_EQ(clicks, 1);
    window->sendKey(Key::Tab);
    EXPECT_EQ(window->focusedControl(), &other);
    // Three more than before: endEditing, Return and Tab each ask once, even though the text was
    // accepted the first time. Return then goes on to the default button, and endEditing leaves
    // the focus in the field.
    EXPECT_EQ(asked.size(), 7u);

    // Another window becoming the active one ends the editing of the field left focused.
    window->makeFirstResponder(marking);
    const size_t before = asked.size();
    auto main = factory->makeWindow("Main window");
    main->addButton("Call");
    main->show();
    // The new window's showing asks the focused field of the first window once. The count is
    // compared with the one taken just before, so earlier questions do not matter.
    EXPECT_EQ(asked.size(), before + 1);
}

TEST_P(ViewConformance, PlainFieldHearsTypingButNotTheControllersText)
{
    auto window = factory->makeWindow("Locations");
    LocationListEditorLayout l = buildLocationListEditor(*window);
    int changes = 0;
    l.details.number->setTextChangedAction([&] { ++changes; });
    l.details.number->setText("555");
    EXPECT_EQ(changes, 0);
    window->show();
    window->makeFirstResponder(*l.details.number);
    window->typeCharacter(U'1');
    // The typed character goes behind the text the controller set, "555" and then "1", and this
    // one change is reported.
    EXPECT_EQ(l.details.number->text(), "5551");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(Unnamed(*window).empty()) << ::testing::PrintToString(Unnamed(*window));
}

TEST_P(ViewConformance, MenuItemsKeepTheirOnStateAndImage)
{
    auto menu = factory->makeMenu("Telecommuter");
    IMenuItem& pc = menu->addItem("My Computer");
    IMenuItem& home = menu->addItem("Home");
    pc.setImageName("mode_pc_BT");
    home.setChecked(true);
    EXPECT_EQ(pc.imageName(), "mode_pc_BT");
    EXPECT_EQ(home.imageName(), "");
    EXPECT_TRUE(home.isChecked());
    EXPECT_FALSE(pc.isChecked());
    // The on state is set item by item here: the menu does not switch one item off when another
    // goes on, so the caller has to do both.
    home.setChecked(false);
    pc.setChecked(true);
    EXPECT_FALSE(home.isChecked());
    EXPECT_TRUE(pc.isChecked());
    pc.setImageName("");
    EXPECT_EQ(pc.imageName(), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, ViewConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

// Qt would read a display name as markup; the widget must not.
TEST(QtLabels, MarkupIsNotInterpreted)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Call window");
    window->addLabel("Plain").setText("x");
    window->addLabel("Marked").setText("<b>x</b>");
    window->show();
    // The window just shown is taken to be the active one. The ASSERT stops the test if it is not,
    // before its children are searched.
    QWidget* root = QApplication::activeWindow();
    ASSERT_NE(root, nullptr);
    QLabel* plain = nullptr;
    QLabel* marked = nullptr;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        // The labels are told apart by the viewName property, which holds the name given to
        // addLabel; the accessible name will not do, as it holds the text shown.
        if (l->property("viewName") == "Plain")
            plain = l;
        if (l->property("viewName") == "Marked")
            marked = l;
    }
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(marked->textFormat(), Qt::PlainText);
    // Read by what it shows, the tags and all; what it is is its description.
    EXPECT_EQ(marked->accessibleName(), "<b>x</b>");
    EXPECT_EQ(marked->accessibleDescription(), "Marked");
    // The literal tags take room; a bold "x" alone would be about as wide as the plain one.
    EXPECT_GT(marked->sizeHint().width(), 3 * plain->sizeHint().width());
}

// Buttons, tabs and menu items read "&" as a mnemonic; the widgets must show it as it stands.
TEST(QtTitles, AmpersandsAreShownNotTakenAsMnemonics)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Main window");
    window->addTabBar("Main tabs").setTabs({"Recents & Voicemail"});
    window->addButton("Hold").setTitle("Hold & Resume");
    window->show();
    QWidget* root = QApplication::activeWindow();
    ASSERT_NE(root, nullptr);
    auto* tabs = root->findChild<QTabBar*>();
    auto* button = root->findChild<QPushButton*>();
    ASSERT_TRUE(tabs && button);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Recents && Voicemail"));
    EXPECT_EQ(button->text(), QStringLiteral("Hold && Resume"));
}

TEST(ImageCatalog, ImagesAreSvgFilesOfTheFolderAndNamesStayInIt)
{
    const std::string folder = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images";
    ImageDirectoryCatalog catalog(folder);
    EXPECT_TRUE(catalog.hasImage("popup_alert"));
    EXPECT_EQ(catalog.imagePath("popup_alert"), folder + "/popup_alert.svg");
    // Names that must not lead to a file: empty, absent, with a path in it, starting with a dot,
    // or with a space. "../images/popup_alert" is the telling one, for joined to the folder's path
    // it would lead back to a file that exists.
    for (const char* name : {"", "missing", "../images/popup_alert", "/etc/passwd", ".hidden", "popup alert"})
        EXPECT_FALSE(catalog.hasImage(name)) << name;
}

// A square of one colour, as an SVG file of the folder.
void WriteSquare(const std::string& path, const char* colour)
{
    std::ofstream(path, std::ios::trunc)
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\"><rect width=\"20\" height=\"20\" fill=\""
        << colour << "\"/></svg>";
}

// Read on the worker, the folder's images are held once its answer has come on the main thread; the
// catalogue then answers for them with their files gone, and a name the folder lacked is no image
// without a look at it. Until then, and for a file past the size limit, the folder is looked at as
// before.
TEST(ImageCatalog, ReadIntoMemoryOnTheWorkerItAnswersWithoutTheFolder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    WriteSquare(dir + "/square.svg", "red");
    WriteSquare(dir + "/bad name.svg", "red");
    // One byte more than the limit, so it is the smallest file that must not be held. It holds
    // only spaces: its presence counts here, not its content.
    std::ofstream(dir + "/large.svg") << std::string(ImageDirectoryCatalog::kMaxInMemoryBytes + 1, ' ');
    ImageDirectoryCatalog catalog(dir);
    Client::VirtualClock clock;
    Client::RunLoop loop{clock};
    Client::StoreWorker worker(loop);
    std::mutex lock;
    std::condition_variable wake;
    bool go = false;
    // Occupies the worker until go is set, so that the reading queued next cannot start and the
    // state before the answer can be tested without a race. Its locals are destroyed before the
    // worker, so it must have ended by then; for that reason the checks before go is set are
    // EXPECTs, which do not leave the test.
    worker.run([&] {
        std::unique_lock<std::mutex> held(lock);
        wake.wait(held, [&] { return go; });
    });
    catalog.readOn(worker);
    loop.runPending();
    // Nothing is in memory yet, even after the loop has run its pending tasks, but hasImage
    // already answers, from the folder.
    EXPECT_EQ(catalog.imageData("square"), nullptr);
    EXPECT_TRUE(catalog.hasImage("square"));
    {
        std::lock_guard<std::mutex> held(lock);
        // Set under the lock and before the notification. The waiting side tests go itself, so it
        // does not matter whether the worker is already waiting when the notification comes.
        go = true;
    }
    wake.notify_all();
    ASSERT_TRUE(worker.waitUntilIdle());
    // The worker being idle is not enough: its answer is taken in on the main thread, when the
    // loop runs the task that brings it.
    loop.runPending();
    ASSERT_NE(catalog.imageData("square"), nullptr);
    EXPECT_NE(catalog.imageData("square")->find("fill=\"red\""), std::string::npos);
    EXPECT_EQ(catalog.imageData("large"), nullptr) << "past the limit";
    EXPECT_TRUE(catalog.hasImage("large"));

    ASSERT_EQ(std::remove((dir + "/square.svg").c_str()), 0);
    ASSERT_EQ(std::remove((dir + "/large.svg").c_str()), 0);
    // With both files removed, the two names part: "square" is answered from memory, while "large"
    // was never held and is looked for in the folder, where it no longer is.
    EXPECT_TRUE(catalog.hasImage("square"));
    EXPECT_EQ(catalog.imagePath("square"), dir + "/square.svg");
    EXPECT_FALSE(catalog.hasImage("large"));
    // Written after the folder was read, so the catalogue must not know it, although the file is
    // there. "bad name" was there at the reading and is refused for its space.
    WriteSquare(dir + "/later.svg", "red");
    for (const char* name : {"bad name", "../square", "missing", "later"})
        EXPECT_FALSE(catalog.hasImage(name) || catalog.imageData(name)) << name;
}

// Held in memory, an image is drawn with its file gone: by an image view, a button and a toggle
// button (a call's panel, a recent call's row), never read from the disk.
TEST(QtImages, ImagesHeldInMemoryAreDrawnWithoutTheirFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string dir = folder.path().toStdString();
    WriteSquare(dir + "/square_BT.svg", "red");
    ImageDirectoryCatalog catalog(dir);
    Client::StoreWorker atOnce; // no main thread: read and held before readOn returns
    catalog.readOn(atOnce);
    // Removed before the factory and the views exist, so whatever they draw can come from memory
    // only.
    ASSERT_EQ(std::remove((dir + "/square_BT.svg").c_str()), 0);

    QtViewFactory factory(&catalog);
    auto window = factory.makeWindow("Picture window");
    IImageView& picture = window->addImageView("Caller picture");
    IButton& button = window->addButton("Call back");
    IToggleButton& toggle = window->addToggleButton("Mute");
    window->show();
    picture.setImageName("square_BT");
    button.setImageName("square_BT");
    toggle.setImageName("square_BT");
    QWidget* root = QApplication::activeWindow();
    ASSERT_NE(root, nullptr);
    int drawn = 0;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->accessibleName() == "Caller picture") {
            ASSERT_FALSE(l->pixmap().isNull());
            EXPECT_EQ(l->pixmap().toImage().pixelColor(10, 10), QColor(Qt::red));
            ++drawn;
        }
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Call back" || b->accessibleName() == "Mute") {
            EXPECT_FALSE(b->icon().isNull()) << b->accessibleName().toStdString();
            ++drawn;
        }
    // One image view and two buttons. Without this count the loops would pass even if they found
    // no widget, since their checks stand inside the name tests.
    EXPECT_EQ(drawn, 3);
}

TEST(QtImages, ImageViewsAndMessageButtonsDrawTheSvgImage)
{
    ImageDirectoryCatalog catalog(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images");
    QtViewFactory factory(&catalog);
    auto window = factory.makeWindow("Set-up window");
    IImageView& marker = window->addImageView("Server marker");
    IButton& message = window->addMessageButton("Status message");
    window->show();
    QWidget* root = QApplication::activeWindow();
    ASSERT_NE(root, nullptr);
    // The image view is a QLabel in Qt, found by its accessible name; the lambda is called at once
    // so that the search can return from within its loop.
    auto* label = [&]() -> QLabel* {
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->accessibleName() == "Server marker")
                return l;
        return nullptr;
    }();
    ASSERT_NE(label, nullptr);
    marker.setImageName("field_required");
    ASSERT_FALSE(label->pixmap().isNull());
    const QColor drawn = label->pixmap().toImage().pixelColor(2, 7); // the red disc, left of the bar
    EXPECT_GT(drawn.red(), 150);
    EXPECT_LT(drawn.green(), 90);
    marker.setImageName("no_such_image");
    // An unknown name has to clear the label. Keeping the old picture would show a marker that the
    // controller has taken away.
    EXPECT_TRUE(label->pixmap().isNull());

    // A disabled message button still shows its image at full strength beside black text.
    message.setImageName("popup_alert");
    message.setTitle("kCODMessageNetworkUnavailable");
    message.setEnabled(false);
    auto* text = [&]() -> QLabel* {
        // Looked for by the viewName property and by being visible, so that a hidden label with
        // the same property is not taken by mistake.
        for (QLabel* l : root->findChildren<QLabel*>())
            if (l->property("viewName") == "Status message" && l->isVisible())
                return l;
        return nullptr;
    }();
    ASSERT_NE(text, nullptr);
    // The label gets the size it asks for, so that the grab below holds the image and the whole
    // text whatever room the window gave it.
    text->resize(text->sizeHint());
    const QImage shot = text->grab().toImage();
    int alertRed = 0, black = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Each comparison adds 0 or 1, so these are counts of pixels. A picture or text drawn
            // greyed would miss the limits, and more than 10 pixels of each colour are asked for
            // so that a few stray ones do not pass.
            alertRed += c.red() > 200 && c.green() < 100 && c.blue() < 60;
            black += c.red() < 40 && c.green() < 40 && c.blue() < 40;
        }
    EXPECT_GT(alertRed, 10);
    EXPECT_GT(black, 10);
}

// An image view set again to the picture it shows keeps it; a new corner radius, a file rewritten
// in place and a file gone are each drawn anew.
TEST(QtImages, AnImageViewDrawsItsFileAgainOnlyWhenWhatItShowsChanged)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.path().toStdString() + "/picture.svg";
    // Rewrites the file under the same path. Without events or waiting in between, the view has to
    // notice the change when its image name is set again.
    auto write = [&](const char* colour) {
        std::ofstream(path, std::ios::trunc)
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\"><rect width=\"20\" height=\"20\" fill=\""
            << colour << "\"/></svg>";
    };
    write("red");
    ImageDirectoryCatalog catalog(folder.path().toStdString());
    QtViewFactory factory(&catalog);
    auto window = factory.makeWindow("Picture window");
    IImageView& picture = window->addImageView("Caller picture");
    window->show();
    QLabel* label = nullptr;
    for (QLabel* l : QApplication::activeWindow()->findChildren<QLabel*>())
        if (l->accessibleName() == "Caller picture")
            label = l;
    ASSERT_NE(label, nullptr);
    auto colourAt = [&](int x, int y) { return label->pixmap().toImage().pixelColor(x, y); };

    picture.setImageName("picture");
    ASSERT_FALSE(label->pixmap().isNull());
    EXPECT_EQ(colourAt(10, 10), QColor(Qt::red));
    EXPECT_EQ(colourAt(0, 0).alpha(), 255);
    // The cache key belongs to the contents of a pixmap, so an equal key means that the very same
    // picture is still there. Comparing pixels would not tell a kept picture from one drawn again.
    const qint64 drawn = label->pixmap().cacheKey();
    picture.setImageName("picture");
    picture.setCornerRadius(0);
    EXPECT_EQ(label->pixmap().cacheKey(), drawn) << "the same picture is kept, not drawn again";

    picture.setCornerRadius(6);
    EXPECT_NE(label->pixmap().cacheKey(), drawn);
    // Radius 6 cuts off the corner pixel and leaves the middle, so (0, 0) is transparent while
    // (10, 10) is still red. Before the rounding the corner was opaque.
    EXPECT_EQ(colourAt(0, 0).alpha(), 0) << "the corner is rounded off";
    EXPECT_EQ(colourAt(10, 10), QColor(Qt::red));

    write("blue"); // a different length, so the file's size changes even within one clock tick
    picture.setImageName("picture");
    EXPECT_EQ(colourAt(10, 10), QColor(Qt::blue));
    // The radius set earlier has to hold for the newly read file too: the middle turns blue and
    // the corner stays cut off.
    EXPECT_EQ(colourAt(0, 0).alpha(), 0);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    picture.setImageName("picture");
    EXPECT_TRUE(label->pixmap().isNull());
    // The file is back under the old name, with the content it had at first. The view must read it
    // again and not stay empty because of the failure just before.
    write("red");
    picture.setImageName("picture");
    ASSERT_FALSE(label->pixmap().isNull());
    EXPECT_EQ(colourAt(10, 10), QColor(Qt::red));
}

} // namespace

namespace {

// Qt's event loop runs the run loop: a task posted from another thread and a delayed perform both
// run on the main thread while only Qt's loop is spinning.
TEST(QtRunLoopDriver, QtsLoopRunsPostedTasksAndTimers)
{
    Client::RunLoop loop;
    QtRunLoopDriver driver(loop);
    bool posted = false, delayed = false, cancelled = false, onMain = true;
    loop.performAfterDelay(0.05, [&] { delayed = true; });
    // Due at 0.02 seconds, before the one at 0.05 that the test waits for. When the loop ends the
    // cancelled task would have had its turn, so finding it has not run means something.
    auto id = loop.performAfterDelay(0.02, [&] { cancelled = true; });
    EXPECT_TRUE(loop.cancelPerform(id));
    std::thread poster([&] {
        loop.post([&] {
            // Read inside the task, since it is the thread running the task that matters and not
            // the one that posted it. Both flags are written and read on the main thread, so they
            // need no lock.
            onMain = loop.isMainThread();
            posted = true;
        });
    });
    QEventLoop qtLoop;
    QTimer guard;
    // Looks every 5 milliseconds whether both tasks have run. The single shot below ends the loop
    // after ten seconds in any case, so a task that does not come makes the checks fail and does
    // not hang the test.
    QObject::connect(&guard, &QTimer::timeout, &qtLoop, [&] {
        if (posted && delayed)
            qtLoop.quit();
    });
    guard.start(5);
    QTimer::singleShot(10000, &qtLoop, &QEventLoop::quit);
    qtLoop.exec();
    poster.join();
    EXPECT_TRUE(posted);
    EXPECT_TRUE(delayed);
    EXPECT_FALSE(cancelled);
    EXPECT_TRUE(onMain);
}

} // namespace

