// The search field and the panel under it, on the headless backend and on Qt offscreen: what typing
// does (dial or search), Return and Ctrl+Shift+V, the dial-pad digits, the categories, video
// availability, and the panel's opening and closing with its four notifications and its sections.

#include <QApplication>
#include <QElapsedTimer>

#include "../views/QtOffscreen.h"
#include "Client/view/qt/QtViews.h"
#include "SearchTestSupport.h"

namespace SearchTest {
namespace {

using View::Key;

class SearchField : public ::testing::Test {
protected:
    View::HeadlessViewFactory views;
    SearchBench bench{views};
    void Type(const std::string& text) { bench.Field().typeText(text); }
};

// Escape in the field, as the user meets it: what was typed goes and the results close, whether
// the results were open or the field held a number; from the results it does the same and the
// caret is back in the field; an empty field leaves the key alone.
void EscapeEmptiesTheFieldAndClosesTheResults(SearchBench& bench)
{
    bench.panel->setNeedsAnimation(false);
    bench.window->show();
    View::ISearchField& field = bench.Field();
    const struct {
        const char* what;
        const char* typed;
        bool intoResults;
    } cases[] = {
        {"a name, its results open", "Ann", false},
        {"a number", "2000", false},
        {"from the results", "Ann", true},
        {"the empty field", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bench.window->makeFirstResponder(field);
        field.typeText(c.typed);
        if (bench.last && std::string(c.typed) == "Ann")
            bench.last->find(0, {std::make_shared<PlainContact>("Ann Example", std::vector<std::string>{"2001"})});
        if (c.intoResults) {
            bench.window->sendKey(Key::Down);
            ASSERT_EQ(bench.window->focusedControl(), &bench.panel->resultList().list());
        }
        bench.Took();
        bench.window->sendKey(Key::Escape);
        const std::vector<std::string> took = bench.Took();
        EXPECT_EQ(field.text(), "");
        EXPECT_EQ(bench.field->buttonState(), 0);
        EXPECT_TRUE(bench.field->layout().audioCall->isHidden());
        EXPECT_EQ(bench.field->searchExecutor(), nullptr);
        EXPECT_EQ(bench.panel->searchResultState(), 0);
        EXPECT_TRUE(bench.panel->resultList().list().isHidden());
        EXPECT_EQ(bench.window->focusedControl(), &field);
        for (const std::string& entry : took)
            EXPECT_EQ(entry.rfind("ua:place", 0), std::string::npos) << "Escape placed a call: " << entry;
        const bool closed = std::find(took.begin(), took.end(), "note:kDidCloseSearchResults") != took.end();
        EXPECT_EQ(closed, std::string(c.typed) == "Ann");
        if (!*c.typed)
            EXPECT_TRUE(took.empty());
        EXPECT_TRUE(bench.window->isShown());
    }
}

TEST_F(SearchField, TypingANumberShowsTheButtonsAndANameSearches)
{
    bench.window->show();
    Type("123");
    EXPECT_EQ(bench.field->buttonState(), 1);
    EXPECT_FALSE(bench.field->layout().audioCall->isHidden());
    EXPECT_FALSE(bench.field->layout().videoCall->isHidden());
    EXPECT_FALSE(bench.field->layout().features->isHidden());
    EXPECT_EQ(bench.field->searchExecutor(), nullptr);
    EXPECT_EQ(bench.panel->searchResultState(), 0);
    EXPECT_TRUE(bench.Took().empty());

    // A letter after the digits: a search of the whole text with a new executor of the stored type.
    Type("a");
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"executor 2 123a", "made 123a", "note:kWillOpenSearchResults",
                                                       "note:kDidOpenSearchResults", "search"}));
    EXPECT_EQ(bench.panel->searchResultState(), 1);
    EXPECT_FALSE(bench.panel->resultList().list().isHidden());

    // Further letters: the same executor gets the new text and searches again; the panel stays.
    Type("b");
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"cancel", "text 123ab", "search"}));
}

TEST_F(SearchField, ClearingOrANumberClosesThePanelAndBlanksAreCleared)
{
    bench.window->show();
    Type("Ann");
    bench.Took();
    // Typing a number over the name: the panel closes and the search is cancelled.
    bench.Field().setText("");
    Type("555-1234");
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"note:kWillCloseSearchResults", "note:kDidCloseSearchResults", "cancel"}));
    EXPECT_EQ(bench.panel->searchResultState(), 0);
    EXPECT_TRUE(bench.panel->resultList().list().isHidden());
    EXPECT_EQ(bench.field->buttonState(), 1);

    // Only blanks: cleared, buttons hidden.
    bench.Field().setText("");
    Type("   ");
    EXPECT_EQ(bench.Field().text(), "");
    EXPECT_EQ(bench.field->buttonState(), 0);
    EXPECT_TRUE(bench.field->layout().audioCall->isHidden());
    EXPECT_EQ(bench.field->searchExecutor(), nullptr);
}

TEST_F(SearchField, ReturnDialsWhatIsTypedAndCtrlShiftVCallsWithVideo)
{
    bench.book["2001"] = "Ann Example";
    bench.window->show();
    const struct {
        const char* typed;
        bool video;
        std::vector<std::string> took;
    } cases[] = {
        {"2000", false, {"ua:placeAudioCall 2000/2000 rules"}},
        {"2001", false, {"ua:placeAudioCall 2001/Ann Example rules"}},
        {" 2002 ", true, {"ua:placeVideoCall 2002/2002 rules"}},
        {"   ", false, {}},
    };
    for (const auto& c : cases) {
        bench.Field().setText(c.typed);
        bench.window->makeFirstResponder(bench.Field());
        if (c.video)
            bench.window->typeCharacter(U'v', View::kControlKey | View::kShiftKey);
        else
            bench.window->sendKey(Key::Return);
        EXPECT_EQ(bench.Took(), c.took) << c.typed;
        // After a call the field is empty and its buttons are gone; a blank field places nothing.
        EXPECT_EQ(bench.Field().text(), c.took.empty() ? c.typed : "") << c.typed;
        EXPECT_EQ(bench.field->buttonState(), 0) << c.typed;
    }
    // The held key's repeats find the field empty: one call only.
    bench.Field().setText("2003");
    bench.window->typeCharacter(U'v', View::kControlKey | View::kShiftKey);
    bench.window->typeCharacter(U'v', View::kControlKey | View::kShiftKey);
    EXPECT_EQ(bench.Took(), std::vector<std::string>{"ua:placeVideoCall 2003/2003 rules"});
}

TEST_F(SearchField, TheCallButtonsCallAndANameIsCalledAsTyped)
{
    bench.window->show();
    Type("John");
    bench.Took();
    bench.field->layout().audioCall->click();
    // The search ends with the call: the panel closes.
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"ua:placeAudioCall John/John rules", "note:kWillCloseSearchResults",
                                                       "note:kDidCloseSearchResults", "cancel"}));
    Type("2000");
    bench.field->layout().videoCall->click();
    EXPECT_EQ(bench.Took(), std::vector<std::string>{"ua:placeVideoCall 2000/2000 rules"});
}

TEST_F(SearchField, DialPadDigitsAreAppendedAndNeedADigit)
{
    bench.window->show();
    bench.center.post("kKeyPressed", {}, {{"kDigit", std::string("4")}});
    bench.center.post("kKeyPressed", {}, {{"kDigit", std::string("2")}});
    bench.center.post("kKeyPressed", {}, {{"kDigit", std::string()}});
    bench.center.post("kKeyPressed");
    EXPECT_EQ(bench.Field().text(), "42");
    EXPECT_EQ(bench.field->buttonState(), 1);
}

TEST_F(SearchField, CategoriesFollowTheTextAndAChangeSearchesAgain)
{
    bench.window->show();
    View::IMenu& menu = *bench.field->layout().categories->menu();
    auto states = [&] {
        std::vector<std::pair<bool, bool>> out; // checked, enabled
        for (View::IMenuItem* item : menu.items())
            out.emplace_back(item->isChecked(), item->isEnabled());
        return out;
    };
    EXPECT_EQ(states(), (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}, {true, true}}));
    Type("555-1234");
    EXPECT_EQ(states(), (std::vector<std::pair<bool, bool>>{{false, false}, {false, false}, {true, false}}));
    bench.Field().setText("");
    Type("Ann");
    bench.Took();
    // The current category: nothing. Another: stored, and the text searched with a new executor.
    menu.items()[2]->activate();
    EXPECT_TRUE(bench.Took().empty());
    menu.items()[0]->activate();
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"cancel", "executor 0 Ann", "made Ann", "search"}));
    EXPECT_EQ(bench.defaults.integerForKey("kDirectorySearchType"), 0);
    EXPECT_EQ(states(), (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}, {false, true}}));
}

TEST_F(SearchField, VideoButtonFollowsVideoSupport)
{
    View::IButton& video = *bench.field->layout().videoCall;
    bench.center.post("kVideoSupportChanged", {}, {{"kVideoAllowed", true}});
    EXPECT_TRUE(video.isEnabled());
    bench.center.post("kVideoSupportChanged", {}, {{"kVideoAllowed", false}});
    EXPECT_FALSE(video.isEnabled());
    bench.center.post("kVideoSupportChanged", {}, {{"kVideoAllowed", true}});
    bench.center.post("kVideoSupportChanged");
    EXPECT_FALSE(video.isEnabled());
}

TEST_F(SearchField, NoFeaturesGiveOneDisabledItem)
{
    View::IMenu& menu = *bench.field->layout().features->menu();
    ASSERT_EQ(menu.items().size(), 1u);
    EXPECT_EQ(menu.items()[0]->title(), "kNoFeatures");
    EXPECT_FALSE(menu.items()[0]->isEnabled());
}

TEST_F(SearchField, SectionsShowTheirContactsOrAMessageAsPlainText)
{
    bench.window->show();
    Type("Ann");
    ScriptedExecutor& x = *bench.last;
    const auto rows = [&] { return bench.Rows(); };
    // Both still searching: the two titles only.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Address Book", "Directory"}));
    EXPECT_TRUE(bench.panel->searchInProgress());
    EXPECT_FALSE(bench.field->layout().progress->isHidden());
    x.find(0, {std::make_shared<PlainContact>("Ann Example", std::vector<std::string>{"2001"}, true),
               std::make_shared<PlainContact>("<b>Anne</b>", std::vector<std::string>{"2002"})});
    x.finish(0);
    x.fail(1, "Connection refused");
    EXPECT_EQ(rows(), (std::vector<std::string>{"Address Book", "Ann Example", "<b>Anne</b>", "Directory",
                                                "kSearchErrorPrefix Connection refused"}));
    EXPECT_FALSE(bench.panel->searchInProgress());
    EXPECT_TRUE(bench.field->layout().progress->isHidden());

    // Down in the field: the first contact row of the results takes the focus.
    bench.window->makeFirstResponder(bench.Field());
    bench.window->sendKey(Key::Down);
    EXPECT_EQ(bench.window->focusedControl(), &bench.panel->resultList().list());
    EXPECT_EQ(bench.panel->resultList().table().selectedRow(), 1);

    // A call from a row goes to its number and ends the search.
    bench.Took();
    bench.panel->resultList().makeAudioCall(2);
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"ua:placeAudioCall 2002/<b>Anne</b> rules",
                                                       "note:kWillCloseSearchResults", "note:kDidCloseSearchResults", "cancel"}));
    EXPECT_EQ(x.delegate(), nullptr);
}

TEST_F(SearchField, NoResultsRowAndDownStaysInTheFieldWithoutResults)
{
    bench.window->show();
    Type("Zed");
    bench.last->finish(0);
    bench.last->finish(1);
    EXPECT_EQ(bench.Rows(), (std::vector<std::string>{"Address Book", "kNoSearchResults", "Directory", "kNoSearchResults"}));
    bench.window->makeFirstResponder(bench.Field());
    bench.window->sendKey(Key::Down);
    EXPECT_EQ(bench.window->focusedControl(), &bench.Field());
}

// A source that is not set up is no failure: its section holds its own sentence, unprefixed, as a
// message row.
TEST_F(SearchField, ASourceNotSetUpSaysWhereToSetItUpWithoutTheFailurePrefix)
{
    bench.window->show();
    Type("Zed");
    bench.last->finish(0);
    bench.last->unavailable(1, "No directory is set up: set one up in Preferences, under Directory.");
    EXPECT_EQ(bench.Rows(), (std::vector<std::string>{"Address Book", "kNoSearchResults", "Directory",
                                                       "No directory is set up: set one up in Preferences, under Directory."}));
    const auto& records = bench.panel->resultList().records();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].kind, SearchRecord::Kind::Message);
    EXPECT_FALSE(bench.panel->searchInProgress());
}

TEST_F(SearchField, AReportAfterThePanelWentIsDropped)
{
    bench.window->show();
    Type("Ann");
    std::shared_ptr<ScriptedExecutor> x = bench.last;
    bench.area->close();
    // The executor outlives the panel (the field still holds it): no delegate to reach.
    EXPECT_EQ(x->delegate(), nullptr);
    x->finish(0);
}

TEST_F(SearchField, EscapeEmptiesTheFieldAndClosesTheResults) { EscapeEmptiesTheFieldAndClosesTheResults(bench); }

// The same on Qt: the real line edit, typed into, Return and Ctrl+Shift+V as key events.
class QtSearchField : public ::testing::Test {
protected:
    View::QtViewFactory views;
    SearchBench bench{views};
    // Turns Qt's loop until the panel's slide has ended (a bound only against a hang).
    bool SlideEnded()
    {
        QElapsedTimer t;
        t.start();
        while (bench.panel->isSliding() && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        return !bench.panel->isSliding();
    }
};

TEST_F(QtSearchField, TypedNumberAndReturnCallByAccessibleName)
{
    bench.window->show();
    for (const char* name : {"Name or number", "Search in", "Searching", "Audio call", "Video call", "Call features",
                             "Search results", "Search panel"})
        EXPECT_NE(bench.window->findByAccessibleName(name), nullptr) << name;
    auto* field = dynamic_cast<View::ISearchField*>(bench.window->findByAccessibleName("Name or number"));
    ASSERT_NE(field, nullptr);
    bench.window->makeFirstResponder(*field);
    field->typeText("2000");
    EXPECT_EQ(bench.field->buttonState(), 1);
    bench.window->sendKey(Key::Return);
    EXPECT_EQ(bench.Took(), std::vector<std::string>{"ua:placeAudioCall 2000/2000 rules"});
    EXPECT_EQ(field->text(), "");

    field->typeText("2001");
    bench.window->typeCharacter(U'v', View::kControlKey | View::kShiftKey);
    EXPECT_EQ(bench.Took(), std::vector<std::string>{"ua:placeVideoCall 2001/2001 rules"});

    field->typeText("Ann");
    ASSERT_TRUE(SlideEnded());
    EXPECT_EQ(bench.panel->searchResultState(), 1);
    EXPECT_FALSE(bench.panel->resultList().list().isHidden());
    bench.last->find(0, {std::make_shared<PlainContact>("Ann Example", std::vector<std::string>{"2001"})});
    bench.window->sendKey(Key::Down);
    EXPECT_EQ(bench.window->focusedControl(), &bench.panel->resultList().list());
}

TEST_F(QtSearchField, EscapeEmptiesTheFieldAndClosesTheResults) { EscapeEmptiesTheFieldAndClosesTheResults(bench); }

// The panel slides open and closed on Qt: each "did" notification comes when its slide ends, the
// state changes then, and the panel ends exactly in its place. Clearing the field while the panel
// still opens closes it once it is open (the panel never stays open over an empty field); with
// the animation off each change is complete at once.
TEST_F(QtSearchField, ThePanelSlidesAndAClearWhileItOpensClosesIt)
{
    bench.window->show();
    View::ISearchField& field = bench.Field();
    field.typeText("Ann");
    EXPECT_EQ(bench.Took(), (std::vector<std::string>{"executor 2 Ann", "made Ann", "note:kWillOpenSearchResults", "search"}));
    EXPECT_TRUE(bench.panel->isSliding());
    EXPECT_EQ(bench.panel->searchResultState(), 0);
    ASSERT_TRUE(SlideEnded());
    EXPECT_EQ(bench.Took(), std::vector<std::string>{"note:kDidOpenSearchResults"});
    EXPECT_EQ(bench.panel->searchResultState(), 1);

    // Cleared, then a name typed again while it closes, then cleared while it opens.
    field.setText("");
    bench.field->clearSearchField();
    EXPECT_TRUE(bench.panel->isSliding());
    field.typeText("Bo");
    field.setText("");
    bench.field->clearSearchField();
    ASSERT_TRUE(SlideEnded());
    std::vector<std::string> notes;
    for (const std::string& s : bench.Took())
        if (s.rfind("note:", 0) == 0)
            notes.push_back(s);
    EXPECT_EQ(notes, (std::vector<std::string>{"note:kWillCloseSearchResults", "note:kDidCloseSearchResults",
                                                "note:kWillOpenSearchResults", "note:kDidOpenSearchResults",
                                                "note:kWillCloseSearchResults", "note:kDidCloseSearchResults"}));
    EXPECT_EQ(bench.panel->searchResultState(), 0);
    EXPECT_TRUE(bench.panel->resultList().list().isHidden());
    EXPECT_TRUE(bench.window->findByAccessibleName("Search panel")->isHidden());

    bench.panel->setNeedsAnimation(false);
    field.typeText("Cy");
    EXPECT_FALSE(bench.panel->isSliding());
    EXPECT_EQ(bench.panel->searchResultState(), 1);
    EXPECT_FALSE(bench.panel->resultList().list().isHidden());
}

} // namespace
} // namespace SearchTest
