// A row list's presses and typed characters, on the headless backend and on Qt Widgets
// (offscreen): the handlers hear the row pressed and the character with its modifiers and
// auto-repeat flag, a character left alone goes on to the window, and on Qt the pointer's own
// press on a row's label and the keyboard's own keys on the focused list.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/RowListInputViews.h"
#include "Client/view/headless/HeadlessViews.h"
#include "Client/view/qt/QtViews.h"

using namespace Client::View;

namespace {

class RowListInputConformance : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        if (GetParam() == "qt")
            factory = std::make_unique<QtViewFactory>();
        else
            factory = std::make_unique<HeadlessViewFactory>();
        window = factory->makeWindow("Typing");
        list = &window->addRowList("People");
        for (const char* name : {"Row Ann", "Row Bob", "Row Cid"})
            list->addRow(name).addLabel("Name").setText(name);
        window->show();
        input = factory->makeRowListInput(*list);
        ASSERT_TRUE(input);
        input->setPressHandler([this](int row) { heard.push_back("press " + std::to_string(row)); });
        input->setCharacterHandler([this](char32_t c, unsigned modifiers, bool repeat) {
            heard.push_back(std::string("char ") + char(c) + " " + std::to_string(modifiers) + (repeat ? " repeat" : ""));
            return c != U'z';
        });
    }

    std::unique_ptr<IViewFactory> factory;
    std::unique_ptr<IWindow> window;
    IRowList* list = nullptr;
    std::unique_ptr<IRowListInput> input;
    std::vector<std::string> heard;
};

TEST_P(RowListInputConformance, PressesAndCharactersReachTheHandlers)
{
    input->pressRow(1);
    input->pressRow(2);
    EXPECT_TRUE(input->typeCharacter(U'b', 0));
    EXPECT_TRUE(input->typeCharacter(U'd', kControlKey));
    EXPECT_TRUE(input->typeCharacter(U'd', kControlKey, true));
    EXPECT_FALSE(input->typeCharacter(U'z', 0)) << "the handler left it";
    EXPECT_EQ(heard, (std::vector<std::string>{"press 1", "press 2", "char b 0", "char d 2", "char d 2 repeat", "char z 0"}));

    // Without handlers nothing is taken.
    input->setCharacterHandler({});
    input->setPressHandler({});
    EXPECT_FALSE(input->typeCharacter(U'b', 0));
    input->pressRow(0);
    EXPECT_EQ(heard.size(), 6u);
}

// Typed into the window whose focused control is the list: the list's handler first, what it
// leaves goes to the window's handler; an input gone leaves everything to the window.
TEST_P(RowListInputConformance, CharactersTypedIntoTheWindowReachTheFocusedList)
{
    window->setCharacterHandler([this](char32_t c, unsigned) {
        heard.push_back(std::string("window ") + char(c));
        return true;
    });
    window->makeFirstResponder(*list);
    ASSERT_EQ(window->focusedControl(), list);
    window->typeCharacter(U'b', 0);
    window->typeCharacter(U'd', kControlKey);
    window->typeCharacter(U'z', 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"char b 0", "char d 2", "char z 0", "window z"}));
    heard.clear();
    input.reset();
    window->typeCharacter(U'b', 0);
    EXPECT_EQ(heard, std::vector<std::string>{"window b"});
}

INSTANTIATE_TEST_SUITE_P(Backends, RowListInputConformance, ::testing::Values("headless", "qt"),
                         [](const auto& info) { return info.param; });

QWidget* Widget(const std::string& name)
{
    for (QWidget* w : QApplication::allWidgets())
        if (w->property("viewName").toString() == QString::fromStdString(name) ||
            (!w->property("viewName").isValid() && w->accessibleName() == QString::fromStdString(name)))
            return w;
    return nullptr;
}

// On Qt: a press on a row's label is the row's press; keys typed into the focused list reach the
// handler (Ctrl+D as the letter with Ctrl), and one it leaves reaches the window's handler.
TEST(RowListInputQt, PointerAndKeyboardOfTheFocusedList)
{
    QtViewFactory factory;
    auto window = factory.makeWindow("Pointer typing");
    IRowList& list = window->addRowList("People");
    for (const char* name : {"Row Ann", "Row Bob"})
        list.addRow(name).addLabel("Name").setText(name);
    window->show();
    QApplication::processEvents();
    auto input = factory.makeRowListInput(list);
    std::vector<std::string> heard;
    input->setPressHandler([&](int row) { heard.push_back("press " + std::to_string(row)); });
    input->setCharacterHandler([&](char32_t c, unsigned modifiers, bool) {
        heard.push_back(std::string("char ") + char(c) + " " + std::to_string(modifiers));
        return c != U'z';
    });
    window->setCharacterHandler([&](char32_t c, unsigned) {
        heard.push_back(std::string("window ") + char(c));
        return true;
    });

    QWidget* bob = Widget("Row Bob");
    ASSERT_TRUE(bob);
    QWidget* label = bob->findChild<QWidget*>();
    ASSERT_TRUE(label);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(label, &press);

    window->makeFirstResponder(list);
    ASSERT_EQ(window->focusedControl(), &list);
    QWidget* focused = Widget("People");
    ASSERT_TRUE(focused);
    // The keyboard's Ctrl+D: the key code with a control character as its text.
    QKeyEvent ctrlD(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(QChar(0x04)));
    QApplication::sendEvent(focused, &ctrlD);
    window->typeCharacter(U'z', 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"press 1", "char d 2", "char z 0", "window z"}));
}

} // namespace
