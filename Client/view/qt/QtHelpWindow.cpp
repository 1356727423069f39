#include "Client/view/qt/QtHelpWindow.h"

#include "Client/view/qt/QtAccessibility.h"

#include <algorithm>

#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace Client::View {

QtHelpWindow::QtHelpWindow() : m_pWindow(new QWidget), m_pBrowser(new QTextBrowser(m_pWindow))
{
    // Its role before its name: naming it makes its accessible interface.
    qt::MarkAsFrame(m_pWindow);
    m_pWindow->setAccessibleName(QStringLiteral("Orsavel Help"));
    m_pWindow->setWindowTitle(QStringLiteral("Orsavel Help"));
    auto* layout = new QVBoxLayout(m_pWindow);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pBrowser);
    m_pBrowser->setAccessibleName(QStringLiteral("Help"));
    m_pBrowser->setOpenExternalLinks(false);
    m_pBrowser->setOpenLinks(false);
    QObject::connect(m_pBrowser, &QTextBrowser::anchorClicked, m_pBrowser, [this](const QUrl& url) {
        // Only anchors of the page itself.
        if (url.isRelative() && url.path().isEmpty() && !url.fragment().isEmpty())
            m_pBrowser->scrollToAnchor(url.fragment());
    });
    m_pWindow->resize(kWidth, kHeight);
    // Escape closes it, as it closes every window of the program.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), m_pWindow);
    QObject::connect(escape, &QShortcut::activated, m_pWindow, &QWidget::close);
}

QtHelpWindow::~QtHelpWindow() { delete m_pWindow; }

bool QtHelpWindow::open(const std::string& file, const std::string& anchor)
{
    QFile page(QString::fromStdString(file));
    if (!page.open(QIODevice::ReadOnly))
        return false;
    m_pBrowser->setHtml(QString::fromUtf8(page.read(4 * 1024 * 1024)));
    if (!m_pWindow->isVisible())
        PlaceOnScreen();
    m_pWindow->show();
    m_pWindow->raise();
    m_pWindow->activateWindow();
    m_pBrowser->setFocus(Qt::OtherFocusReason);
    m_pBrowser->scrollToAnchor(QString::fromStdString(anchor));
    return true;
}

// Within the work area of the screen the user works on (the active window's), centred on it: a
// size for reading, never larger than the area leaves room for with the window's frame.
void QtHelpWindow::PlaceOnScreen()
{
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    constexpr int kFrameRoom = 48; // the title bar and the borders that the desktop adds
    const QRect area = screen->availableGeometry();
    const QSize size(std::min(kWidth, area.width() - kFrameRoom), std::min(kHeight, area.height() - kFrameRoom));
    m_pWindow->resize(size);
    m_pWindow->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
}

} // namespace Client::View
