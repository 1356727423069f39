// Dragging a row within a row list, on the headless backend and on Qt Widgets (offscreen): the
// drop proposed, retargeted and accepted or refused, nothing while dragging is off, and on Qt the
// pointer's own press, move and release over the rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/RowDragViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

class RowDragConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "qt")
            factory = std::make_unique<QtViewFactory>();
        else
            factory = std::make_unique<HeadlessViewFactory>();
        window = factory->makeWindow("Reorder");
        list = &window->addRowList("Favorites");
        for (const char* name : {"Ann", "Bob", "Cid"}) {
            IRow& row = list->addRow(name);
            row.addLabel("Name").setText(name);
            row.addImageView("Reorder");
        }
        drag = factory->makeRowDrag(*list);
        ASSERT_TRUE(drag);
        drag->setAcceptHandler([this](int source, const RowDrop& drop) {
            heard.push_back(std::to_string(source) + (drop.operation == DropOperation::On ? " on " : " above ") +
                            std::to_string(drop.row));
            return accept;
        });
    }

    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IWindow> window;
    IRowList* list = nullptr;
    std::unique_ptr<IRowDrag> drag;
    std::vector<std::string> heard;
    bool accept = true;
};

TEST_P(RowDragConformance, DropsValidatedThenAcceptedOrRefused)
{
    // Off by default: nothing reaches the controller.
    EXPECT_FALSE(drag->isDragEnabled());
    EXPECT_FALSE(drag->dragRow(0, {2, DropOperation::Above}));
    EXPECT_TRUE(heard.empty());

    drag->setDragEnabled(true);
    // The controller's validation sees the proposal and may move it (on a row -> above the next).
    drag->setValidateHandler([](int, RowDrop& drop) {
        if (drop.operation == DropOperation::On)
            drop = {drop.row + 1, DropOperation::Above};
        return drop.row != 99;
    });
    struct Case {
        int source;
        RowDrop drop;
        bool accept;
        bool result;
        std::string heard;
    } cases[] = {
        {0, {1, DropOperation::On}, true, true, "0 above 2"},
        {2, {0, DropOperation::Above}, true, true, "2 above 0"},
        {1, {3, DropOperation::Above}, true, true, "1 above 3"},    // below the last row
        {1, {2, DropOperation::Above}, false, false, "1 above 2"},  // the controller refuses
        {3, {0, DropOperation::Above}, true, false, ""},            // no such row
        {-1, {0, DropOperation::Above}, true, false, ""},
        {0, {4, DropOperation::Above}, true, false, ""},            // past the end
        {0, {3, DropOperation::On}, true, false, ""},               // on the gap after the last row
    };
    for (const Case& c : cases) {
        heard.clear();
        accept = c.accept;
        EXPECT_EQ(drag->dragRow(c.source, c.drop), c.result) << c.source << " " << c.drop.row;
        EXPECT_EQ(heard.empty() ? std::string() : heard.front(), c.heard) << c.source << " " << c.drop.row;
    }
    // The list itself moves nothing.
    EXPECT_EQ(list->rows()[0]->accessibleName(), "Ann");

    drag->setDragEnabled(false);
    heard.clear();
    EXPECT_FALSE(drag->dragRow(0, {2, DropOperation::Above}));
    EXPECT_TRUE(heard.empty());
}

TEST(RowDropPosition, QuartersOfTheRow)
{
    struct Case {
        int y;
        RowDrop drop;
    } cases[] = {{0, {3, DropOperation::Above}}, {5, {3, DropOperation::Above}}, {6, {3, DropOperation::On}},
                 {17, {3, DropOperation::On}},   {18, {4, DropOperation::Above}}, {23, {4, DropOperation::Above}}};
    for (const Case& c : cases) {
        const RowDrop d = dropForPosition(3, c.y, 24);
        EXPECT_EQ(d.row, c.drop.row) << c.y;
        EXPECT_EQ(d.operation, c.drop.operation) << c.y;
    }
}

QWidget* RowWidget(const std::string& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->property("viewName").toString() == QString::fromStdString(name) && w->inherits("QFrame"))
            return w;
    return nullptr;
}

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &e);
}

// The pointer: pressing on a row's label, moving over another row and letting go there.
TEST(RowDragQt, PointerDragsOverTheRows)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Pointer reorder");
    IRowList& list = window->addRowList("Favorites");
    for (const char* name : {"Row Ann", "Row Bob", "Row Cid"})
        list.addRow(name).addLabel("Name").setText(name);
    window->show();
    QApplication::processEvents();
    auto drag = factory.makeRowDrag(list);
    std::vector<std::string> heard;
    drag->setAcceptHandler([&](int source, const RowDrop& drop) {
        heard.push_back(std::to_string(source) + (drop.operation == DropOperation::On ? " on " : " above ") +
                        std::to_string(drop.row));
        return true;
    });
    QWidget* ann = RowWidget("Row Ann");
    QWidget* cid = RowWidget("Row Cid");
    ASSERT_TRUE(ann && cid);
    ASSERT_GT(cid->height(), 4);

    auto dragTo = [&](QWidget* from, QWidget* to, int y) {
        QWidget* label = from->findChild<QWidget*>();
        ASSERT_TRUE(label);
        Mouse(label, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
        const QPoint over = label->mapFromGlobal(to->mapToGlobal(QPoint(4, y)));
        Mouse(label, QEvent::MouseMove, over, Qt::LeftButton);
        Mouse(label, QEvent::MouseButtonRelease, over, Qt::NoButton);
    };
    // Off: the pointer drags nothing.
    dragTo(ann, cid, cid->height() / 2);
    EXPECT_TRUE(heard.empty());

    drag->setDragEnabled(true);
    dragTo(ann, cid, cid->height() / 2);
    dragTo(cid, ann, 0);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0], "0 on 2");
    EXPECT_EQ(heard[1], "2 above 0");
    // A click without a move is no drag.
    QWidget* label = ann->findChild<QWidget*>();
    Mouse(label, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    Mouse(label, QEvent::MouseButtonRelease, QPoint(2, 2), Qt::NoButton);
    EXPECT_EQ(heard.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Backends, RowDragConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

} // namespace
