// One conformance suite for the passive views, run on the headless backend and on Qt Widgets with
// the offscreen platform: what controllers set shows in the widgets, every control of every layout
// is found by its accessible name, the keyboard paths, plain text, and the button image variants.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QLabel>
#include <QWidget>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

// One QApplication for the program, on the offscreen platform; removed when the program ends.
class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "client_view_tests";
        static char* argv[] = {name, nullptr};
        m_App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_App.reset(); }

private:
    std::unique_ptr<QApplication> m_App;
};
const auto* g_QtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

struct Images final : IImageCatalog {
    bool hasImage(const std::string& name) const override
    {
        return name == "callBT" || name == "callGY" || name == "holdBT";
    }
};

std::unique_ptr<IViewFactory> MakeFactory(const std::string& backend, const IImageCatalog* images)
{
    if (backend == "qt")
        return std::make_unique<QtViewFactory>(images);
    return std::make_unique<HeadlessViewFactory>(images);
}

// The controls that cannot be found by a name of their own.
std::vector<std::string> Unnamed(IWindow& window)
{
    std::vector<std::string> problems;
    std::set<std::string> seen;
    int index = 0;
    for (IControl* c : window.controls()) {
        const std::string name = c->accessibleName();
        if (name.empty() || !seen.insert(name).second || window.findByAccessibleName(name) != c)
            problems.push_back("control " + std::to_string(index) + " '" + name + "'");
        ++index;
    }
    return problems;
}

class ViewConformance : public ::testing::TestWithParam<std::string> {
protected:
    Images images;
    std::unique_ptr<IViewFactory> factory = MakeFactory(GetParam(), &images);
};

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

    auto sheet = factory->makeSheet(*window, "Location sheet");
    LocationEditorLayout e = buildLocationEditor(*sheet);
    EXPECT_EQ(e.type->items(), std::vector<std::string>({"Home", "Office", "Mobile"}));
    EXPECT_EQ(e.type->selectedIndex(), 1);
    e.type->selectItem(2);
    e.type->selectItem(7); // out of range: kept
    EXPECT_EQ(e.type->selectedIndex(), 2);
}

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
    for (IWindow* w : {login.get(), editor.get()}) {
        EXPECT_GE(w->controls().size(), 4u);
        EXPECT_TRUE(Unnamed(*w).empty()) << ::testing::PrintToString(Unnamed(*w));
    }
    // The check catches a control made without a name.
    editor->addButton("");
    EXPECT_EQ(Unnamed(*editor).size(), 1u);
}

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
    ASSERT_EQ(window->focusedControl()->accessibleName(), "Cancel");
    // Return is the default button's even with the focus on another button.
    window->sendKey(Key::Return);
    window->sendKey(Key::Escape);
    window->sendKey(Key::Space); // the focused button
    EXPECT_EQ(acted, std::vector<std::string>({"save", "cancel", "cancel"}));
    l.save->setEnabled(false);
    window->sendKey(Key::Return);
    EXPECT_EQ(acted.size(), 3u);
}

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
    EXPECT_EQ(clicks, 0);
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
    QWidget* root = QApplication::activeWindow();
    ASSERT_NE(root, nullptr);
    QLabel* plain = nullptr;
    QLabel* marked = nullptr;
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->accessibleName() == "Plain")
            plain = l;
        if (l->accessibleName() == "Marked")
            marked = l;
    }
    ASSERT_TRUE(plain && marked);
    EXPECT_EQ(marked->textFormat(), Qt::PlainText);
    // The literal tags take room; a bold "x" alone would be about as wide as the plain one.
    EXPECT_GT(marked->sizeHint().width(), 3 * plain->sizeHint().width());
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
    auto id = loop.performAfterDelay(0.02, [&] { cancelled = true; });
    EXPECT_TRUE(loop.cancelPerform(id));
    std::thread poster([&] {
        loop.post([&] {
            onMain = loop.isMainThread();
            posted = true;
        });
    });
    QEventLoop qtLoop;
    QTimer guard;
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

