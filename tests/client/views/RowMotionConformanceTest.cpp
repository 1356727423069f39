// One row's own movements, on the headless backend (in place at once) and on Qt Widgets
// (offscreen): a row's controls slide sideways with its leading controls standing in the slid
// space, a slide cut short ends where it would have ended, a row fading out leaves no place a press
// finds while its picture fades over the closing space, and the list ends as it stands without
// a movement.

#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/RowMotionViews.h"
#include "RowListMotionFixture.h"

using namespace Client::View;

namespace {

class RowMotionConformance : public ClientTest::RowListMotionFixture {
protected:
    void SetUp() override
    {
        MakeList("Favourites", "Favorites list");
        for (const char* name : {"Ann", "Bob", "Cid"}) {
            IRow& row = list->addRow(name);
            row.addButton("Delete").setHidden(true);
            row.addLabel("Name").setText(name);
        }
        window->show();
        motion = factory->makeRowMotion(*list);
        ASSERT_TRUE(motion);
        Settle();
    }

    // The name label's left edge in its row.
    int NameX(int row)
    {
        for (QObject* child : Rows().at(size_t(row))->children())
            if (auto* label = qobject_cast<QLabel*>(child); label && label->property("viewName") == "Name")
                return label->x();
        return -1;
    }
    bool WaitForTheEnd()
    {
        return RowListMotionFixture::WaitForTheEnd([this] { return motion->isAnimating(); });
    }

    std::unique_ptr<IRowMotion> motion;
};

TEST_P(RowMotionConformance, ARowSlidesAndItsLeadingControlsStandInTheSlidSpace)
{
    IRow& row = *list->rows()[0];
    const int restingX = Qt() ? NameX(0) : 0;
    int ends = 0;
    motion->slideRow(row, 26, 1, true, [&] { ++ends; });
    EXPECT_EQ(motion->rowOffset(row), 26);
    if (!Qt()) {
        EXPECT_EQ(ends, 1);
        EXPECT_FALSE(motion->isAnimating());
    } else {
        // At the start the row stands where it stood; its end has not come yet.
        ASSERT_TRUE(motion->isAnimating());
        EXPECT_EQ(ends, 0);
        row.controls()[0]->setHidden(true);
        Rows()[0]->layout()->activate();
        EXPECT_EQ(NameX(0), restingX);
        ASSERT_TRUE(WaitForTheEnd());
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(NameX(0), restingX + 26);
        // The other rows did not move.
        EXPECT_EQ(NameX(1), restingX);
        // The delete button shown now stands in the slid space: the name moves no further right
        // than the button needs.
        row.controls()[0]->setHidden(false);
        Settle();
        QWidget* button = Rows()[0]->findChild<QWidget*>("", Qt::FindDirectChildrenOnly);
        for (QObject* child : Rows()[0]->children())
            if (auto* w = qobject_cast<QWidget*>(child); w && w->accessibleName() == "Delete")
                button = w;
        ASSERT_TRUE(button);
        EXPECT_LT(button->x(), restingX + 26);
        EXPECT_GE(NameX(0), restingX + 26);
        EXPECT_LE(NameX(0), std::max(restingX + 26, button->x() + button->width() + Rows()[0]->layout()->spacing()));
        // The row draws its name (ink) where it stands.
        EXPECT_GT(ClientTest::InkOf(Rows()[0]->grab().toImage(), NameX(0)), 10);
        row.controls()[0]->setHidden(true);
    }

    // Sliding back, cut short by another slide: the first one's end runs at once, where it would
    // have ended; the second ends at its own place.
    std::vector<int> order;
    motion->slideRow(row, 0, 1, true, [&] { order.push_back(0); });
    motion->slideRow(row, 26, 1, true, [&] { order.push_back(26); });
    if (Qt()) {
        EXPECT_EQ(order, std::vector<int>{0});
        motion->finish();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 26}));
    EXPECT_FALSE(motion->isAnimating());
    Settle();
    if (Qt())
        EXPECT_EQ(NameX(0), restingX + 26);
    // Without animation: in place at once.
    motion->slideRow(row, 0, 1, false, [&] { order.push_back(-1); });
    EXPECT_EQ(order.back(), -1);
    EXPECT_EQ(motion->rowOffset(row), 0);
    Settle();
    if (Qt())
        EXPECT_EQ(NameX(0), restingX);
}

TEST_P(RowMotionConformance, ARowFadesOutOverItsClosingPlace)
{
    const std::vector<QWidget*> rows = Rows();
    const int full = Qt() ? rows.at(0)->height() : 0;
    bool gone = false;
    motion->fadeOutRow(1, [&] { gone = true; });
    if (!Qt()) {
        EXPECT_TRUE(gone);
        EXPECT_FALSE(motion->isAnimating());
        return;
    }
    ASSERT_TRUE(motion->isAnimating());
    EXPECT_FALSE(gone);
    Content()->layout()->activate();
    // At the start: Bob is hidden, his picture (inked, fully opaque) stands in his place, Cid has
    // not moved up, and no press there finds a row.
    EXPECT_TRUE(list->rows()[1]->isHidden());
    QLabel* picture = nullptr;
    for (QObject* child : Content()->children())
        if (auto* label = qobject_cast<QLabel*>(child); label && label->accessibleName() == "Removed row")
            picture = label;
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->y(), full);
    EXPECT_EQ(picture->height(), full);
    EXPECT_TRUE(picture->testAttribute(Qt::WA_TransparentForMouseEvents));
    auto* opacity = qobject_cast<QGraphicsOpacityEffect*>(picture->graphicsEffect());
    ASSERT_TRUE(opacity);
    EXPECT_DOUBLE_EQ(opacity->opacity(), 1.0);
    EXPECT_GT(ClientTest::InkOf(picture->pixmap().toImage()), 10);
    EXPECT_GE(rows[2]->y(), 2 * full - 1);
    EXPECT_EQ(rowListRowAt(Content(), full + full / 2), -1);

    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_TRUE(gone);
    // At the end: the picture gone, Cid right under Ann, as the list stands without Bob.
    for (QObject* child : Content()->children())
        if (auto* label = qobject_cast<QLabel*>(child))
            EXPECT_NE(label->accessibleName(), "Removed row");
    EXPECT_EQ(rows[2]->y(), full);
    EXPECT_EQ(rowListRowAt(Content(), full + full / 2), 2);
}

TEST_P(RowMotionConformance, TheListsEndOrTheMotionsEndCutsMovementsShort)
{
    int ends = 0;
    motion->slideRow(*list->rows()[0], 26, 1, true, [&] { ++ends; });
    motion->fadeOutRow(2, [&] { ++ends; });
    // Out of range: over at once.
    motion->fadeOutRow(7, [&] { ++ends; });
    EXPECT_EQ(ends, Qt() ? 1 : 3);
    // The rows freed while they move, then the motion gone: no end runs any more.
    list->removeAllRows();
    motion.reset();
    EXPECT_EQ(ends, Qt() ? 1 : 3);
    // A motion over a list whose window went first.
    IRowList& second = window->addRowList("Second");
    second.addRow("Dan").addLabel("Name").setText("Dan");
    Settle();
    motion = factory->makeRowMotion(second);
    motion->fadeOutRow(0, [&] { ++ends; });
    window.reset();
    motion->finish();
    motion.reset();
}

INSTANTIATE_TEST_SUITE_P(Backends, RowMotionConformance, ::testing::Values("headless", "qt"));

} // namespace
