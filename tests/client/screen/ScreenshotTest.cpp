// The Qt views on a real X server (Xvfb, started here): what the screen shows is compared inside the
// test and never stored. An enabled and a disabled button look different; a label given "<b>x</b>"
// shows the literal characters, not a bold x.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../peers/XvfbApplication.h"
#include "../shell/MachineBench.h"
#include "Client/ConnectionStatusDisplayer.h"
#include "Client/platform/HelpDisplayer.h"
#include "Client/view/qt/QtHelpWindow.h"
#include "Client/view/qt/QtViews.h"
#include "useragent/MessageMapper/WJMessages.h"

using namespace Client::View;

namespace {

// Xvfb on a display number it picks itself, and a QApplication on it for the whole program.
XvfbApplication* g_Xvfb =
    static_cast<XvfbApplication*>(::testing::AddGlobalTestEnvironment(new XvfbApplication("client_screen_peer_tests")));

// By the name its controller gave it: a label's accessible name is the text it shows.
QWidget* Find(const char* name)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* w : top->findChildren<QWidget*>())
            if ((w->property("viewName").isValid() ? w->property("viewName").toString() : w->accessibleName()) == name)
                return w;
    return nullptr;
}

bool HasTwoColours(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return true;
    return false;
}

// The widget as the X server shows it, once the picture is what `drawn` waits for: by default, more
// than one colour. A busy X server may show a frame drawn in part, so the grab is repeated until
// then (five seconds at most), and the last picture is returned either way.
QImage Shot(QWidget* w, const std::function<bool(const QImage&)>& drawn = HasTwoColours)
{
    for (int i = 0; i < 200 && !(w->window()->windowHandle() && w->window()->windowHandle()->isExposed()); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QImage image;
    for (int i = 0; i < 500; ++i) {
        for (int j = 0; j < (i == 0 ? 20 : 1); ++j)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        const QPoint at = w->mapTo(w->window(), QPoint(0, 0));
        QPixmap pix = w->screen()->grabWindow(w->window()->winId(), at.x(), at.y(), w->width(), w->height());
        image = pix.toImage().convertToFormat(QImage::Format_RGB32);
        if (!image.isNull() && drawn(image))
            return image;
    }
    return image;
}

// Columns holding any pixel darker than the background's.
int InkedColumns(const QImage& image)
{
    const QRgb background = image.pixel(0, 0);
    int columns = 0;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) + 40 < qGray(background)) {
                ++columns;
                break;
            }
    return columns;
}

TEST(ScreenShots, EnabledAndDisabledButtonsDiffer)
{
    ASSERT_TRUE(g_Xvfb->ready());
    QtViewFactory factory;
    auto window = factory.makeWindow("Buttons");
    // The focus in a field and another button the default: the one Return presses is drawn so.
    window->addTextField("Number");
    window->setDefaultButton(window->addButton("Save"));
    IButton& on = window->addButton("On");
    IButton& off = window->addButton("Off");
    on.setTitle("Answer");
    off.setTitle("Answer");
    off.setEnabled(false);
    window->show();
    // The pointer off the buttons: a button under it is drawn lighter.
    QCursor::setPos(0, 0);
    QApplication::processEvents();
    QImage a = Shot(Find("On")), b = Shot(Find("Off"));
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(a.size(), b.size());
    EXPECT_NE(a, b);
    // And the same state draws the same pixels, so the difference is the state's.
    off.setEnabled(true);
    QImage c = Shot(Find("Off"));
    EXPECT_EQ(a, c);
}

TEST(ScreenShots, LabelShowsMarkupAsLiteralCharacters)
{
    ASSERT_TRUE(g_Xvfb->ready());
    QtViewFactory factory;
    auto window = factory.makeWindow("Labels");
    window->addLabel("Literal").setText("<b>x</b>");
    window->addLabel("Plain x").setText("x");
    window->show();
    // A rich-text label beside them shows what markup would have made of it.
    QWidget* dialog = Find("Literal")->parentWidget();
    auto* bold = new QLabel(QStringLiteral("<b>x</b>"));
    bold->setTextFormat(Qt::RichText);
    bold->setAccessibleName("Bold x");
    dialog->layout()->addWidget(bold);
    dialog->adjustSize();
    const int literal = InkedColumns(Shot(Find("Literal")));
    const int plain = InkedColumns(Shot(Find("Plain x")));
    const int markup = InkedColumns(Shot(Find("Bold x")));
    EXPECT_GT(plain, 0);
    EXPECT_GT(literal, 4 * plain) << "literal " << literal << ", x " << plain;
    EXPECT_LT(markup, 2 * plain) << "bold " << markup << ", x " << plain;
}

// Pixels of the alert mark's orange red.
int AlertPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.red() > 200 && c.green() > 40 && c.green() < 100 && c.blue() < 60;
        }
    return count;
}

// The strip on screen: without a network the message button shows the alert mark beside its text;
// when the network returns and the selection starts, mark and message are gone.
TEST(ScreenShots, TheAlertMarkShowsAtTheMessageButtonAndGoesWithTheNextState)
{
    ASSERT_TRUE(g_Xvfb->ready());
    const std::string resources = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
    ImageDirectoryCatalog images(resources + "/images");
    QtViewFactory factory(&images);
    auto window = factory.makeWindow("Main window");
    StatusStripLayout strip = buildStatusStrip(*window);
    window->show();
    Client::Localizer texts(resources, "en");
    WJMessages::setTextLookup(&texts);
    ShellTest::Bench bench;
    Client::LocaleInteractor locale(bench.center, texts, "en_US", {}, "UTC");
    std::unique_ptr<Client::ConnectionStatusDisplayer> displayer;
    bench.Reach(ShellTest::Id::NetworkUnavailable, [&] {
        Client::ConnectionStatusDisplayer::Environment e;
        e.center = &bench.center;
        e.views = &factory;
        e.window = window.get();
        e.strip = strip;
        e.services = {bench.machine.get(), &bench.loop, &texts, &locale};
        displayer = std::make_unique<Client::ConnectionStatusDisplayer>(e);
    });
    QWidget* button = Find("Status message");
    ASSERT_NE(button, nullptr);
    ASSERT_FALSE(button->isHidden());
    const QImage marked = Shot(button, [](const QImage& image) { return AlertPixels(image) > 20; });
    EXPECT_GT(AlertPixels(marked), 20);
    QWidget* dialog = button->window();
    *bench.interfaces = {ShellTest::kAddress};
    bench.Run(2.0);
    ASSERT_EQ(bench.Current(), "ServerSelectionState");
    EXPECT_TRUE(button->isHidden());
    EXPECT_EQ(AlertPixels(Shot(dialog, [](const QImage& image) { return HasTwoColours(image) && AlertPixels(image) == 0; })), 0);
    displayer.reset();
    WJMessages::setTextLookup(nullptr);
}

} // namespace

// The help window runs here rather than with the offscreen views: its text layout starts Qt's pooled
// threads, whose hand-overs inside the uninstrumented Qt libraries ThreadSanitizer cannot follow.
namespace {

TEST(HelpWindow, OpensThePageOfTheTreeAtTheButtonsAnchorAndIgnoresOtherLinks)
{
    const std::string resources = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
    EXPECT_FALSE(Client::HelpDisplayer::targetFor("99", resources));
    auto top = Client::HelpDisplayer::targetFor("1", resources);
    auto last = Client::HelpDisplayer::targetFor("6", resources);
    ASSERT_TRUE(top && last);
    EXPECT_EQ(last->anchor, "advanced");

    ASSERT_TRUE(g_Xvfb->ready());
    QtHelpWindow help;
    ASSERT_TRUE(help.open(last->file, last->anchor));
    QApplication::processEvents();
    const int atAdvanced = help.browser()->verticalScrollBar()->value();
    EXPECT_GT(atAdvanced, 0);
    emit help.browser()->anchorClicked(QUrl(QStringLiteral("https://example.com/#general")));
    EXPECT_EQ(help.browser()->verticalScrollBar()->value(), atAdvanced);
    emit help.browser()->anchorClicked(QUrl(QStringLiteral("#general")));
    EXPECT_LT(help.browser()->verticalScrollBar()->value(), atAdvanced);
    EXPECT_FALSE(help.open("/nonexistent/index.html", "general"));
}

} // namespace
