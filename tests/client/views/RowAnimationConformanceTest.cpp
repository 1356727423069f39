// Rows coming and going with a movement, on the headless backend (in place at once) and on Qt
// Widgets (offscreen): a row put in opens from nothing while the rows below move down, the place
// of a row taken out closes up, presses never find the closing space, and everything ends exactly
// where the list would stand without a movement.

#include <gtest/gtest.h>

#include <QLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/RowAnimationViews.h"
#include "RowListMotionFixture.h"

using namespace Client::View;

namespace {

class RowAnimationConformance : public ClientTest::RowListMotionFixture {
protected:
    void SetUp() override
    {
        MakeList("Recents", "Recent calls");
        Fill({"Ann", "Bob", "Cid"});
        window->show();
        animator = factory->makeRowAnimator(*list);
        ASSERT_TRUE(animator);
        Settle();
    }

    void Fill(const std::vector<std::string>& names)
    {
        list->removeAllRows();
        for (const std::string& name : names)
            list->addRow(name).addLabel("Name").setText(name);
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (IRow* row : list->rows())
            names.push_back(row->accessibleName());
        return names;
    }

    bool WaitForTheEnd()
    {
        return RowListMotionFixture::WaitForTheEnd([this] { return animator->isAnimating(); });
    }

    std::unique_ptr<IRowAnimator> animator;
};

TEST_P(RowAnimationConformance, RowsPutInOpenAndPlacesOfRowsTakenOutClose)
{
    std::vector<int> fullHeights;
    for (QWidget* row : Rows())
        fullHeights.push_back(row->height());
    // Bob taken out (he was row 1), Dan put in at the top.
    Fill({"Dan", "Ann", "Cid"});
    animator->rowsChanged({1}, {0}, RowAnimation::SlideDown);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Dan", "Ann", "Cid"}));
    if (GetParam() != "qt") {
        EXPECT_FALSE(animator->isAnimating());
        return;
    }
    ASSERT_TRUE(animator->isAnimating());
    // Laid out without running Qt's events, which could move the animation on.
    Content()->layout()->activate();
    const std::vector<QWidget*> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    const int full = fullHeights.at(0);
    ASSERT_GT(full, 0);
    // At the start: Dan has no height yet, and a row's height of space lies between Ann and Cid,
    // which no press finds.
    EXPECT_EQ(rows[0]->height(), 0);
    EXPECT_EQ(rows[1]->y(), 0);
    const int gap = rows[2]->y() - (rows[1]->y() + rows[1]->height());
    EXPECT_GE(gap, full - 1);
    EXPECT_EQ(rowListRowAt(Content(), rows[1]->y() + rows[1]->height() + gap / 2), -1);

    ASSERT_TRUE(WaitForTheEnd());
    // At the end: as the list stands without a movement (each row its full height, no space).
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->height(), full) << i;
        EXPECT_EQ(rows[i]->y(), int(i) * full) << i;
        EXPECT_EQ(rowListRowAt(Content(), rows[i]->y() + full / 2), int(i));
    }
    // The new row draws its name (ink in its label) once open.
    EXPECT_GT(ClientTest::InkOf(rows[0]->grab().toImage()), 10);
}

TEST_P(RowAnimationConformance, ANewChangeOrTheListsEndCutsAMovementShort)
{
    Fill({"Dan", "Ann", "Bob", "Cid"});
    animator->rowsChanged({}, {0}, RowAnimation::SlideDown);
    // The next change ends the first one where it would have ended, then moves its own rows.
    Fill({"Eve", "Dan", "Ann", "Bob"});
    animator->rowsChanged({3}, {0}, RowAnimation::SlideDown);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Eve", "Dan", "Ann", "Bob"}));
    if (GetParam() == "qt") {
        ASSERT_TRUE(animator->isAnimating());
        Content()->layout()->activate();
        EXPECT_EQ(Rows()[1]->height(), Rows()[2]->height());
    }
    animator->finish();
    EXPECT_FALSE(animator->isAnimating());
    // Nothing changed: nothing moves.
    animator->rowsChanged({}, {}, RowAnimation::SlideDown);
    EXPECT_FALSE(animator->isAnimating());
    // The rows filled anew while a movement runs, then the window gone before the animator.
    animator->rowsChanged({0}, {1}, RowAnimation::SlideDown);
    Fill({"Fay"});
    window.reset();
    animator->finish();
    animator.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, RowAnimationConformance, ::testing::Values("headless", "qt"));

} // namespace
