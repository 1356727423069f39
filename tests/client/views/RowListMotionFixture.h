#pragma once
// A window with one row list, on the backend the test is run with, for the checks of rows that
// move: where the Qt backend put the rows, and waiting out a movement.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BackendFactory.h"
#include "QtMotionChecks.h"
#include "Client/view/Views.h"

namespace Client::View {
QScrollArea* rowListScrollArea(IRowList& list);
std::vector<QWidget*> rowListRowWidgets(QWidget* content);
int rowListRowAt(QWidget* content, int y);
} // namespace Client::View

namespace ClientTest {

class RowListMotionFixture : public ::testing::TestWithParam<std::string> {
protected:
    void MakeList(const std::string& windowName, const std::string& listName)
    {
        factory = MakeBackend(GetParam());
        window = factory->makeWindow(windowName);
        list = &window->addRowList(listName);
    }
    bool Qt() const { return GetParam() == "qt"; }
    // Null on the headless backend.
    QWidget* Content() { return Qt() ? Client::View::rowListScrollArea(*list)->widget() : nullptr; }
    std::vector<QWidget*> Rows() { return Client::View::rowListRowWidgets(Content()); }
    // Qt's events run and the list and its rows laid out.
    void Settle()
    {
        if (QWidget* content = Content()) {
            QApplication::processEvents();
            content->layout()->activate();
            for (QWidget* row : Rows())
                row->layout()->activate();
        }
    }
    bool WaitForTheEnd(const std::function<bool()>& moving)
    {
        const bool ended = RunQtWhile(moving);
        Settle();
        return ended;
    }

    std::unique_ptr<Client::View::IViewFactory> factory;
    std::unique_ptr<Client::View::IWindow> window;
    Client::View::IRowList* list = nullptr;
};

} // namespace ClientTest
