// The Qt backend lays windows out from their descriptions (Layouts.h), read back through the widget
// audit as the UI walk reads it: forms as label and field with their "Required" marks in words, a
// call's strip of icon buttons each with a picture and a tool tip, the call area that scrolls once the
// screen has no more room and gives the window its height back, and an alert of the application that
// belongs to the window shown.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <string>

#include "Client/view/Views.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"
#include "Client/view/qt/QtWidgetAudit.h"

namespace {

using namespace Client::View;

QJsonObject Audited(const std::string& windowName)
{
    QApplication::processEvents();
    const QJsonObject audit = QJsonDocument::fromJson(QByteArray::fromStdString(qtWidgetAudit())).object();
    for (const QJsonValue& w : audit[QStringLiteral("windows")].toArray())
        if (w.toObject()[QStringLiteral("name")].toString() == QString::fromStdString(windowName))
            return w.toObject();
    return {};
}

QJsonObject ControlOf(const QJsonObject& window, const char* name)
{
    for (const QJsonValue& c : window[QStringLiteral("controls")].toArray())
        if (c.toObject()[QStringLiteral("name")].toString() == QLatin1String(name))
            return c.toObject();
    return {};
}

int Top(const QJsonObject& control) { return control[QStringLiteral("shown")].toArray()[1].toInt(); }

struct QtArrangement : ::testing::Test {
    ImageDirectoryCatalog images{std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images"};
    QtViewFactory views{&images};
};

TEST_F(QtArrangement, AFormHasItsLabelsAndSaysRequiredInWordsWhileAMarkShows)
{
    auto window = views.makeWindow("Account set-up");
    const AccountSetupLayout l = buildAccountSetup(*window);
    window->show();
    l.serverMarker->setHidden(false);
    const QJsonObject audited = Audited("Account set-up");
    ASSERT_FALSE(audited.isEmpty());
    const struct {
        const char* field;
        const char* label;
    } rows[] = {{"Server", "SIP server address:"}, {"Extension", "Extension:"}, {"Voice mail number", "Voice mail number:"},
                {"Password", "Password:"},        {"Domain", "SIP domain:"},   {"SIP mode", "SIP mode:"},
                {"SIP transport", "Transport:"}};
    for (const auto& row : rows) {
        const QJsonObject c = ControlOf(audited, row.field);
        EXPECT_EQ(c[QStringLiteral("labelSource")].toString(), QStringLiteral("form")) << row.field;
        EXPECT_EQ(c[QStringLiteral("label")].toString(), QLatin1String(row.label)) << row.field;
    }
    // The one mark shown says it in words on its field's row; the hidden ones say nothing.
    int required = 0;
    for (const QJsonValue& c : audited[QStringLiteral("controls")].toArray())
        if (c.toObject()[QStringLiteral("text")].toString() == QStringLiteral("Required")) {
            ++required;
            EXPECT_EQ(Top(c.toObject()), Top(ControlOf(audited, "Server")));
        }
    EXPECT_EQ(required, 1);
    // A feature's input: the label that names the feature is the field's.
    auto sheet = views.makeSheet(*window, "Input for the feature");
    sheet->addLabel("Feature").setText("Call forwarding");
    sheet->addTextField("Feature input");
    sheet->show();
    const QJsonObject input = ControlOf(Audited("Input for the feature"), "Feature input");
    EXPECT_EQ(input[QStringLiteral("label")].toString(), QStringLiteral("Call forwarding"));
}

TEST_F(QtArrangement, ACallsControlsAreOneRowOfIconButtonsEachWithAPictureAndATip)
{
    auto window = views.makeWindow("Orsavel");
    auto panel = views.makePanel("Call");
    panel->addLabel("Caller name").setText("Ann Example");
    IButton& answer = panel->addButton("Answer"); // no picture of its own, no tip: the description's
    answer.setTitle("Answer");
    IToggleButton& hold = panel->addToggleButton("Hold");
    hold.setImageName("call_appearance_hold_BT");
    hold.setToolTip("Hold Call");
    IButton& end = panel->addButton("End call");
    end.setImageName("call_appearance_end_BT");
    window->addPanel(*panel);
    window->show();
    const QJsonObject audited = Audited("Orsavel");
    const int row = Top(ControlOf(audited, "Answer"));
    for (const char* name : {"Answer", "Hold", "End call"}) {
        const QJsonObject c = ControlOf(audited, name);
        ASSERT_FALSE(c.isEmpty()) << name;
        EXPECT_EQ(Top(c), row) << name;
        EXPECT_TRUE(c[QStringLiteral("text")].toString().isEmpty()) << name; // the picture says it
        EXPECT_FALSE(c[QStringLiteral("iconNull")].toBool(true)) << name;
        EXPECT_FALSE(c[QStringLiteral("toolTip")].toString().isEmpty()) << name;
    }
    EXPECT_EQ(answer.title(), "Answer"); // kept for its tip
    EXPECT_LT(Top(ControlOf(audited, "Caller name")), row);
    window->removePanel(*panel);
}

TEST_F(QtArrangement, TheCallAreaScrollsOnceTheScreenIsFullAndTheWindowGetsItsHeightBack)
{
    auto window = views.makeWindow("Orsavel");
    window->addLabel("Tab content").setText("Contacts");
    window->show();
    window->setHeight(300);
    const int room = QGuiApplication::primaryScreen()->availableGeometry().height();
    std::vector<std::unique_ptr<IPanel>> calls;
    // As the line controller does it: each call's strip makes the window taller by its height.
    for (int i = 0; i < 12; ++i) {
        calls.push_back(views.makePanel("Call"));
        calls.back()->addLabel("Caller name").setText("Caller " + std::to_string(i));
        calls.back()->setHeight(80);
        const int before = window->height();
        window->addPanel(*calls.back());
        window->setHeight(before);
        window->setMinimumHeight(window->minimumHeight() + 80);
        window->setHeight(window->height() + 80);
        // A strip that shows itself again (its call's state changed) fits the window anew.
        calls.front()->show();
    }
    QApplication::processEvents();
    QWidget* shown = qt::WindowWidget(*window);
    EXPECT_LE(shown->frameGeometry().height(), room);
    EXPECT_EQ(window->height(), 300 + 12 * 80); // what the controller asked for
    auto* area = shown->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    while (!calls.empty()) {
        const int before = window->height();
        window->removePanel(*calls.back());
        window->setHeight(before);
        window->setMinimumHeight(window->minimumHeight() - 80);
        window->setHeight(window->height() - 80);
        calls.pop_back();
    }
    QApplication::processEvents();
    EXPECT_EQ(window->height(), 300);
    EXPECT_EQ(shown->height(), 300);
    EXPECT_EQ(shown->width(), 480);
}

// The main window's Tab goes the way its screen reads, whatever order its controls came in (the
// list of a tab's content first, the status strip's button last, the calls later still): the
// field, the tabs, the list, then round to the top, the status and each call's controls, then the
// search row again; Shift+Tab goes back. A call's control that takes the focus while scrolled out
// of the call area comes into it 10 points inside, at the edge it was nearer.
TEST_F(QtArrangement, TheMainWindowsTabFollowsTheScreenAndKeepsAFocusedCallControlInSight)
{
    auto window = views.makeWindow("Orsavel");
    window->addRowList("Contact list");
    ISearchField& field = window->addSearchField("Name or number");
    window->addTabBar("Content tabs").setTabs({"Favorites", "Contacts"});
    window->addButton("Voice messages");
    window->addMenuButton("Search in");
    window->show();
    window->setHeight(300);
    std::vector<std::unique_ptr<IPanel>> calls;
    for (int i = 0; i < 12; ++i) {
        calls.push_back(views.makePanel("Call"));
        calls.back()->addButton("End call").setTitle("End " + std::to_string(i));
        calls.back()->setHeight(80);
        const int before = window->height();
        window->addPanel(*calls.back());
        window->setHeight(before);
        window->setMinimumHeight(window->minimumHeight() + 80);
        window->setHeight(window->height() + 80);
        calls.front()->show();
    }
    QApplication::processEvents();
    QScrollArea* area = nullptr;
    for (auto* a : qt::WindowWidget(*window)->findChildren<QScrollArea*>())
        if (a->accessibleName() == "Call area")
            area = a;
    ASSERT_NE(area, nullptr);
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the calls scroll";

    auto name = [&] {
        IControl* c = window->focusedControl();
        if (auto* b = dynamic_cast<IButton*>(c); b && c->accessibleName() == "End call")
            return b->title();
        return c ? c->accessibleName() : std::string("none");
    };
    window->makeFirstResponder(field);
    std::vector<std::string> path;
    for (int i = 0; i < 17; ++i) {
        window->sendKey(Key::Tab);
        path.push_back(name());
        // Each call's control in sight of the call area, wholly.
        if (QWidget* focused = QApplication::focusWidget(); focused && area->isAncestorOf(focused)) {
            const int top = focused->mapTo(area->viewport(), QPoint(0, 0)).y();
            EXPECT_GE(top, 0) << path.back();
            EXPECT_LE(top + focused->height(), area->viewport()->height()) << path.back();
        }
    }
    std::vector<std::string> expected = {"Content tabs", "Contact list", "Voice messages"};
    for (int i = 0; i < 12; ++i)
        expected.push_back("End " + std::to_string(i));
    expected.insert(expected.end(), {"Search in", "Name or number"});
    EXPECT_EQ(path, expected);
    window->sendKey(Key::BackTab);
    EXPECT_EQ(name(), "Search in");
    window->sendKey(Key::BackTab);
    EXPECT_EQ(name(), "End 11");

    // Down the calls from the first: each one below the visible part ends 10 points above its
    // bottom; back up, each one above it 10 points below its top.
    QScrollBar* bar = area->verticalScrollBar();
    auto inArea = [&] {
        QWidget* focused = QApplication::focusWidget();
        return std::pair{focused->mapTo(area->viewport(), QPoint(0, 0)).y(), focused->height()};
    };
    window->makeFirstResponder(*calls.front()->findByAccessibleName("End call"));
    bar->setValue(0);
    int scrolledDown = 0;
    for (int i = 1; i < 12; ++i) {
        const int before = bar->value();
        window->sendKey(Key::Tab);
        if (bar->value() != before && bar->value() != bar->maximum()) {
            ++scrolledDown;
            const auto [top, height] = inArea();
            EXPECT_EQ(top + height, area->viewport()->height() - 10) << name();
        }
    }
    EXPECT_GT(scrolledDown, 0);
    int scrolledUp = 0;
    for (int i = 10; i >= 0; --i) {
        const int before = bar->value();
        window->sendKey(Key::BackTab);
        if (bar->value() != before && bar->value() != bar->minimum()) {
            ++scrolledUp;
            EXPECT_EQ(inArea().first, 10) << name();
        }
    }
    EXPECT_GT(scrolledUp, 0);
    for (auto& c : calls)
        window->removePanel(*c);
}

TEST_F(QtArrangement, AnAlertOfTheApplicationBelongsToTheWindowShown)
{
    auto window = views.makeWindow("Orsavel");
    window->show();
    auto alert = views.makeAlert(nullptr, "Quit");
    alert->setMessageText("Are you sure?");
    alert->addButton("Quit");
    alert->beginSheet();
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->accessibleName() == QStringLiteral("Quit"))
            box = b;
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->parentWidget(), qt::WindowWidget(*window));
    alert->sendKey(Key::Return);
    EXPECT_FALSE(alert->isShown());
}

} // namespace
