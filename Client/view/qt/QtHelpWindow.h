#pragma once
// The help window: the only place that renders HTML, and only pages from the tree. Links inside the
// page move to their anchor; every other link is ignored. The page lies in a window of its own (a
// frame to assistive technology, as the main window).

#include <memory>
#include <string>

class QTextBrowser;
class QWidget;

namespace Client::View {

class QtHelpWindow {
public:
    QtHelpWindow();
    ~QtHelpWindow();
    // Shows the page at the anchor; false when the file cannot be read.
    bool open(const std::string& file, const std::string& anchor);
    QTextBrowser* browser() const { return m_pBrowser; }
    QWidget* window() const { return m_pWindow; }

private:
    static constexpr int kWidth = 640, kHeight = 520;
    void PlaceOnScreen();
    QWidget* m_pWindow;
    QTextBrowser* m_pBrowser; // the window's child
};

} // namespace Client::View
