// The more button of a row whose numbers the keyboard opened (Right) shows the open pop-over's
// picture while they show, and its resting one again once the pop-over has closed, in each of the
// four lists that have one: contacts, favourites, recents and the search results. On Qt offscreen,
// by the button's own pixels.

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "../contactsui/SearchTestSupport.h"
#include "Client/ContactsUI/ContactListController.h"
#include "Client/ContactsUI/ContactsController.h"
#include "TabsTestSupport.h"

namespace Client::View {
QWidget* rowWidgetOf(IRow& row);
} // namespace Client::View

using namespace TabsTest;

namespace {

// The list as a user meets it: its table, its window, its open pop-over and its loop.
struct Opened {
    WJTableView* table = nullptr;
    View::IWindow* window = nullptr;
    std::function<ContactListPopover*()> popover;
    std::function<void()> settle;
};

class MoreButtonPicture : public Bench {
public:
    // A person with two numbers, so that the row's numbers are a pop-over.
    ABPersonRef Ann()
    {
        return contacts->Person("Ann", "Archer", {{"_$!<Work>!$_", "1001"}, {"_$!<Mobile>!$_", "1002"}});
    }
    Opened Contacts()
    {
        Ann();
        ContactsScreenEnvironment env;
        env.ui = Environment().ui;
        env.services = contacts->finder.get();
        contactsTab = std::make_unique<ContactsController>(env, *area);
        // The list's people are read on the store worker and shown when they come.
        contacts->Settle();
        auto* list = dynamic_cast<ContactListController*>(contactsTab->topViewController());
        EXPECT_TRUE(list);
        return {list ? list->peopleTableView() : nullptr, window.get(), [list] { return list->contactListPopover(); },
                [this] { contacts->Settle(); }};
    }
    Opened FavoritesList()
    {
        LocalContact::initWithABPerson(Ann(), *contacts->finder)->setFavorite(true);
        contacts->loop.runPending();
        FavoritesTableViewController& list = Favorites();
        contacts->loop.runPending();
        return {list.tableView(), window.get(), [&list] { return list.contactListPopover(); }, [this] { contacts->Settle(); }};
    }
    Opened RecentsList()
    {
        Ann();
        RecentListController& list = Recents();
        End(EndedCall("1001", "Ann Archer", true, true, kNow - 600, 42));
        return {list.tableView(), window.get(), [&list] { return list.contactListPopover(); }, [this] { contacts->Settle(); }};
    }
    Opened SearchResults()
    {
        search = std::make_unique<SearchTest::SearchBench>(*views);
        search->window->show();
        search->Field().typeText("Ann");
        search->last->find(0, {std::make_shared<SearchTest::PlainContact>("Ann Archer", std::vector<std::string>{"1001", "1002"}, true)});
        search->last->finish(0);
        search->last->finish(1);
        SearchResultController& list = search->panel->resultList();
        return {&list.table(), search->window.get(), [&list] { return list.contactListPopover(); },
                [this] { search->Settle(); }};
    }

    // A bench of its own for the next list: new stores, a new window.
    void Fresh()
    {
        contactsTab.reset();
        search.reset();
        Drop();
        screens.reset();
        agent.reset();
        contacts.reset();
        contacts = std::make_unique<ContactsTest::Surroundings>();
        Make();
    }

    std::unique_ptr<ContactsController> contactsTab;
    std::unique_ptr<SearchTest::SearchBench> search;
};

// The more button of the keyboard row as Qt draws it.
QImage MorePicture(WJTableView& table)
{
    View::IRow* row = table.list().rows().at(size_t(table.selectedRow()));
    QWidget* more = nullptr;
    for (QWidget* w : View::rowWidgetOf(*row)->findChildren<QWidget*>())
        if (w->property("viewName").toString() == QLatin1String("More") || w->accessibleName() == QLatin1String("More"))
            more = w;
    if (!more)
        return QImage();
    QCoreApplication::processEvents();
    return more->grab().toImage();
}

TEST_P(MoreButtonPicture, BackToItsRestingPictureOnceThePopoverHasClosed)
{
    const struct {
        const char* list;
        Opened (MoreButtonPicture::*open)();
    } cases[] = {{"contacts", &MoreButtonPicture::Contacts},
                 {"favourites", &MoreButtonPicture::FavoritesList},
                 {"recents", &MoreButtonPicture::RecentsList},
                 {"search results", &MoreButtonPicture::SearchResults}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        Opened o = (this->*c.open)();
        ASSERT_TRUE(o.table);
        window->show();
        o.window->show();
        QCoreApplication::processEvents();
        o.table->makeFirstResponder();
        o.settle();
        // The buttons just shown are laid out before they are drawn.
        QCoreApplication::processEvents();
        ASSERT_GE(o.table->selectedRow(), 0);
        View::IButton* more = o.table->cell(o.table->selectedRow())->moreButton();
        ASSERT_TRUE(more);
        const QImage resting = MorePicture(*o.table);
        ASSERT_FALSE(resting.isNull());

        o.window->sendKey(View::Key::Right);
        ContactListPopover* popover = o.popover();
        ASSERT_TRUE(popover);
        EXPECT_EQ(more->imageName(), "More_popover_highlighted");
        EXPECT_NE(MorePicture(*o.table), resting) << "the open pop-over's picture is not drawn";

        popover->close();
        o.settle();
        EXPECT_EQ(o.popover(), nullptr);
        EXPECT_EQ(more->imageName(), "mouseover_more_darkGrey_BT");
        const QImage after = MorePicture(*o.table);
        EXPECT_EQ(after, resting) << "the more button keeps the open pop-over's picture";
        o.table->hideKeyBoardControls();
        Fresh();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, MoreButtonPicture, ::testing::Values("qt"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

} // namespace
