// The favourites tab on the headless views and Qt offscreen over a real address book and
// favourites store: adding, removing, undo and redo through the window's undo stack, reordering by
// a drag of a row while editing, the order after a restart, calls and details from a row, and the
// explanation without an address book.

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>

#include "../views/QtMotionChecks.h"
#include "../views/QtOffscreen.h"
#include "TabsTestSupport.h"

using namespace TabsTest;

namespace {

class FavoritesTab : public Bench {
protected:
    void Star(const ABPersonRef& person, bool on)
    {
        LocalContact::initWithABPerson(person, *contacts->finder)->setFavorite(on);
        contacts->loop.runPending();
    }
    // The rows once the list has caught up with the store (it rebuilds them on the next turn).
    std::vector<std::string> Names()
    {
        contacts->loop.runPending();
        return Column(Favorites(), "Name");
    }
    // Runs Qt's events until the rows stand still (a generous bound only against a hang).
    bool WaitForTheRows()
    {
        View::IRowMotion* motion = Favorites().rowMotion();
        return ClientTest::RunQtWhile([motion] { return motion->isAnimating(); });
    }
    // Shown rows (Qt shows rows made again once its loop has turned).
    void ShowRows()
    {
        window->show();
        if (GetParam() == "qt")
            QApplication::processEvents();
    }
};

// Edit slides every row right and only then shows its delete button and drag handle; Done hides the
// delete button, slides back and only then hides the handle. A delete fades the row out, and the
// list is made again only after that (at once where nothing is drawn), while the store has lost the
// favourite at once.
TEST_P(FavoritesTab, EditAndDoneSlideTheRowsAndADeleteFadesBeforeTheReload)
{
    for (const char* name : {"Ann", "Bob", "Cid"})
        Star(contacts->Person(name, "", {{"_$!<Work>!$_", std::string("10") + name[0]}}), true);
    FavoritesTableViewController& list = Favorites();
    ASSERT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    ShowRows();
    const bool drawn = GetParam() == "qt";
    auto rowsIn = [&](int offset, bool deleteShown, bool handleShown) {
        for (int row = 0; row < 3; ++row) {
            SCOPED_TRACE(row);
            EXPECT_EQ(list.rowMotion()->rowOffset(*list.list()->rows()[size_t(row)]), offset);
            EXPECT_EQ(list.cell(row)->deleteButton()->isHidden(), !deleteShown);
            EXPECT_EQ(list.cell(row)->reorderControl()->isHidden(), !handleShown);
            // Both keep their names for assistive technology.
            EXPECT_EQ(list.cell(row)->deleteButton()->accessibleName(), "Delete");
            EXPECT_EQ(list.cell(row)->reorderControl()->accessibleName(), "Reorder");
        }
    };

    list.editButton()->click();
    ASSERT_TRUE(list.isEditing());
    if (drawn) {
        ASSERT_TRUE(list.rowMotion()->isAnimating());
        rowsIn(kFavoriteEditingIndent, false, false);
        ASSERT_TRUE(WaitForTheRows());
    }
    rowsIn(kFavoriteEditingIndent, true, true);

    list.editButton()->click();
    ASSERT_FALSE(list.isEditing());
    if (drawn) {
        ASSERT_TRUE(list.rowMotion()->isAnimating());
        rowsIn(0, false, true);
        ASSERT_TRUE(WaitForTheRows());
    }
    rowsIn(0, false, false);

    list.editButton()->click();
    ASSERT_TRUE(WaitForTheRows());
    list.cell(1)->deleteButton()->click();
    EXPECT_EQ(contacts->finder->favoritesGateway()->count(), 2);
    if (drawn) {
        ASSERT_TRUE(list.rowMotion()->isAnimating());
        // The store's news has come, yet the list waits for the fade: Bob's row only hidden.
        contacts->loop.runPending();
        ASSERT_EQ(list.list()->rows().size(), 3u);
        EXPECT_TRUE(list.list()->rows()[1]->isHidden());
        ASSERT_TRUE(WaitForTheRows());
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Cid"}));
    // Rows made again while editing stand slid, their controls shown.
    EXPECT_EQ(list.rowMotion()->rowOffset(*list.list()->rows()[0]), kFavoriteEditingIndent);
    EXPECT_FALSE(list.cell(0)->deleteButton()->isHidden());

    // Done while the slide in runs: it ends where it would have (its controls shown), then the
    // delete button goes and the rows slide back.
    list.editButton()->click();
    ASSERT_TRUE(WaitForTheRows());
    list.editButton()->click();
    ASSERT_TRUE(list.isEditing());
    list.editButton()->click();
    ASSERT_FALSE(list.isEditing());
    if (drawn) {
        ASSERT_TRUE(WaitForTheRows());
    }
    EXPECT_EQ(list.rowMotion()->rowOffset(*list.list()->rows()[0]), 0);
    EXPECT_TRUE(list.cell(0)->deleteButton()->isHidden());
    EXPECT_TRUE(list.cell(0)->reorderControl()->isHidden());
}

TEST_P(FavoritesTab, AddRemoveUndoRedoAndTheEmptyState)
{
    FavoritesTableViewController& list = Favorites();
    // No favourites: the message, and nothing to edit.
    EXPECT_FALSE(list.noFavoriteMessage()->isHidden());
    EXPECT_TRUE(list.list()->isHidden());
    EXPECT_FALSE(list.editButton()->isEnabled());
    EXPECT_TRUE(list.addressBookAccessRestrictedInfoLable()->isHidden());

    auto ann = contacts->Person("Ann", "Archer", {{"_$!<Work>!$_", "1001"}});
    auto bob = contacts->Person("Bob", "Baker", {{"_$!<Mobile>!$_", "1002"}, {"_$!<Work>!$_", "1003"}});
    Star(ann, true);
    Star(bob, true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann Archer", "Bob Baker"}));
    EXPECT_TRUE(list.noFavoriteMessage()->isHidden());
    EXPECT_TRUE(list.editButton()->isEnabled());

    // The row's delete button (shown while editing) removes the favourite; undo brings it back at
    // its place, redo removes it again.
    list.editButton()->click();
    ASSERT_TRUE(list.isEditing());
    EXPECT_EQ(list.editButton()->title(), "Done");
    ASSERT_FALSE(list.cell(0)->deleteButton()->isHidden());
    list.cell(0)->deleteButton()->click();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob Baker"}));
    ASSERT_TRUE(contacts->undo.canUndo());
    contacts->undo.undo();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann Archer", "Bob Baker"}));
    contacts->undo.redo();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob Baker"}));
    // Rows made while editing come in the editing layout.
    EXPECT_EQ(list.cell(0)->indent(), kFavoriteEditingIndent);
    EXPECT_FALSE(list.cell(0)->reorderControl()->isHidden());

    // The last one gone while editing: editing ends, the message shows.
    list.cell(0)->deleteButton()->click();
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(list.isEditing());
    EXPECT_FALSE(list.editButton()->isEnabled());
    EXPECT_EQ(list.editButton()->title(), "Edit");
    EXPECT_FALSE(list.noFavoriteMessage()->isHidden());
    contacts->undo.undo();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob Baker"}));
}

TEST_P(FavoritesTab, ReorderByDragWhileEditingAndTheOrderAfterRestart)
{
    for (const char* name : {"Ann", "Bob", "Cid"})
        Star(contacts->Person(name, "", {{"_$!<Work>!$_", std::string("10") + name[0]}}), true);
    FavoritesTableViewController& list = Favorites();
    ASSERT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cid"}));
    // Not editing: rows do not drag.
    EXPECT_FALSE(list.rowDrag()->dragRow(0, {2, View::DropOperation::Above}));

    list.editButton()->click();
    struct Case {
        int source;
        View::RowDrop drop;
        bool moved;
        std::vector<std::string> order;
    } cases[] = {
        // Onto row 1: above row 2, so into place 1.
        {0, {1, View::DropOperation::On}, true, {"Bob", "Ann", "Cid"}},
        // Row 2 above row 0.
        {2, {0, View::DropOperation::Above}, true, {"Cid", "Bob", "Ann"}},
        // Row 1 above row 2 is where it is: refused.
        {1, {2, View::DropOperation::Above}, false, {"Cid", "Bob", "Ann"}},
        // Below the last row.
        {0, {3, View::DropOperation::Above}, true, {"Bob", "Ann", "Cid"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.rowDrag()->dragRow(c.source, c.drop), c.moved) << c.source << " " << c.drop.row;
        EXPECT_EQ(Names(), c.order) << c.source << " " << c.drop.row;
    }
    // Done ends the drag.
    list.editButton()->click();
    EXPECT_FALSE(list.rowDrag()->isDragEnabled());

    Restart();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob", "Ann", "Cid"}));
}

TEST_P(FavoritesTab, CallsDetailsAndAllContactsFromTheRows)
{
    Star(contacts->Person("Ann", "Archer", {{"_$!<Work>!$_", "1001"}}), true);
    Star(contacts->Person("Bob", "", {{"_$!<Mobile>!$_", "1002"}, {"_$!<Work>!$_", "1003"}}), true);
    FavoritesTableViewController& list = Favorites();
    window->show();
    list.list()->rows()[0]->pointerEnter();
    list.cell(0)->audioCallButton()->click();
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back(), "ua:placeAudioCall 1001/Ann Archer rules");
    list.list()->rows()[0]->pointerLeave();
    // Return on a row with one number calls it; with two it is left to the more button.
    EXPECT_TRUE(list.cell(0)->performEnterKeyAction());
    EXPECT_FALSE(list.cell(1)->performEnterKeyAction());

    // The row's details button opens its own person's details (the contacts tab's screen): with the
    // pointer on it, on another row, or on none, as a screen reader presses it.
    for (int pointerOn : {1, 0, -1}) {
        SCOPED_TRACE(pointerOn);
        if (pointerOn >= 0)
            list.list()->rows()[size_t(pointerOn)]->pointerEnter();
        list.cell(1)->detailsButton()->click();
        ASSERT_EQ(favorites->viewControllers().size(), 2u);
        auto* details = dynamic_cast<StandInScreen*>(favorites->topViewController());
        ASSERT_TRUE(details);
        EXPECT_EQ(details->description(), "Contact details: Bob");
        favorites->popViewControllerAnimated(false);
        if (pointerOn >= 0)
            list.list()->rows()[size_t(pointerOn)]->pointerLeave();
    }
    // Without a highlighted row nothing opens.
    list.showFavoriteDetails();
    EXPECT_EQ(favorites->viewControllers().size(), 1u);

    // The more button's pop-over with all numbers; a second one is not opened while it shows.
    list.showAllContacts(1);
    ContactListPopover* popover = list.contactListPopover();
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->table().numberOfRows(), 2);
    EXPECT_FALSE(list.tableView()->trackingEnabled());
    list.showAllContacts(0);
    EXPECT_EQ(list.contactListPopover(), popover);
    popover->close();
    contacts->loop.runUntil([&] { return list.contactListPopover() == nullptr; }, 1);
    EXPECT_EQ(list.contactListPopover(), nullptr);
    EXPECT_TRUE(list.tableView()->trackingEnabled());

    list.allContactsButton()->click();
    auto* all = dynamic_cast<StandInScreen*>(favorites->topViewController());
    ASSERT_TRUE(all);
    EXPECT_EQ(all->description(), "All contacts, back to 2");
}

// Typing selects a favourite by the name its row shows.
TEST_P(FavoritesTab, TypingSelectsByTheShownName)
{
    Star(contacts->Person("Ann", "Archer", {{"_$!<Work>!$_", "1001"}}), true);
    Star(contacts->Person("Bob", "", {{"_$!<Mobile>!$_", "1002"}}), true);
    Star(contacts->Person("Bea", "Brown", {{"_$!<Mobile>!$_", "1003"}}), true);
    FavoritesTableViewController& list = Favorites();
    window->show();
    View::IRowListInput* input = list.tableView()->input();
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(input->typeCharacter(U'b', 0));
    EXPECT_EQ(list.tableView()->selectedRow(), 1);
    EXPECT_TRUE(input->typeCharacter(U'E', View::kShiftKey));
    EXPECT_EQ(list.tableView()->selectedRow(), 2);
    EXPECT_TRUE(list.cell(2)->hasKeyBoardHighlight());
}

TEST_P(FavoritesTab, WithoutAddressBookOnlyTheExplanation)
{
    Star(contacts->Person("Ann", "", {{"_$!<Work>!$_", "1001"}}), true);
    // No address book for the application (its relay ends with it).
    contacts->relay.reset();
    ABAddressBook::setSharedAddressBook(nullptr);
    FavoritesTableViewController& list = Favorites();
    EXPECT_FALSE(list.addressBookAccessRestrictedInfoLable()->isHidden());
    EXPECT_EQ(list.addressBookAccessRestrictedInfoLable()->text(), "The address book cannot be opened.");
    EXPECT_TRUE(list.list()->isHidden());
    EXPECT_TRUE(list.noFavoriteMessage()->isHidden());
    EXPECT_FALSE(list.editButton()->isEnabled());
    EXPECT_EQ(list.favorites().size(), 0u);
}

// The pointer's events are Qt's: the Qt backend alone.
class FavoritesTabPointer : public FavoritesTab {};

// The pointer's own click on a row's delete button and star: the rows are made again after the
// click has ended, never under it.
TEST_P(FavoritesTabPointer, PointerClicksOnARowsOwnButtons)
{
    for (const char* name : {"Ann", "Bob", "Cid"})
        Star(contacts->Person(name, "", {{"_$!<Work>!$_", std::string("10") + name[0]}}), true);
    FavoritesTableViewController& list = Favorites();
    window->show();
    QApplication::processEvents();
    auto clickOn = [&](const char* control, int row) {
        // Rows made again show once Qt's loop has turned.
        QApplication::processEvents();
        list.list()->rows()[size_t(row)]->pointerEnter();
        QPushButton* button = nullptr;
        const QString rowName = QString::fromStdString(list.list()->rows()[size_t(row)]->accessibleName());
        auto inRow = [&](const QWidget* w) {
            for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget())
                if (p->property("listRow").toBool())
                    return p->property("viewName").toString() == rowName;
            return false;
        };
        for (QWidget* w : QApplication::allWidgets())
            if (w->accessibleName() == control && w->isVisible() && inRow(w))
                button = qobject_cast<QPushButton*>(w);
        ASSERT_TRUE(button) << control;
        const QPointF at(2, 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, button->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(button, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, button->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(button, &release);
    };
    clickOn("Favorite", 1);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Cid"}));
    list.editButton()->click();
    ASSERT_TRUE(list.isEditing());
    ASSERT_FALSE(list.cell(0)->deleteButton()->isHidden());
    clickOn("Delete", 0);
    ASSERT_TRUE(WaitForTheRows());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Cid"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, FavoritesTab, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Backends, FavoritesTabPointer, ::testing::Values("qt"),
                         [](const auto& info) { return info.param; });

} // namespace
