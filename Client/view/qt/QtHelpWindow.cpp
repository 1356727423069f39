#include "Client/view/qt/QtHelpWindow.h"

#include <QFile>
#include <QTextBrowser>
#include <QUrl>

namespace Client::View {

QtHelpWindow::QtHelpWindow() : m_pBrowser(new QTextBrowser)
{
    m_pBrowser->setAccessibleName(QStringLiteral("Help"));
    m_pBrowser->setWindowTitle(QStringLiteral("Orsavel Help"));
    m_pBrowser->setOpenExternalLinks(false);
    m_pBrowser->setOpenLinks(false);
    QObject::connect(m_pBrowser, &QTextBrowser::anchorClicked, m_pBrowser, [this](const QUrl& url) {
        // Only anchors of the page itself.
        if (url.isRelative() && url.path().isEmpty() && !url.fragment().isEmpty())
            m_pBrowser->scrollToAnchor(url.fragment());
    });
    m_pBrowser->resize(600, 400);
}

QtHelpWindow::~QtHelpWindow() { delete m_pBrowser; }

bool QtHelpWindow::open(const std::string& file, const std::string& anchor)
{
    QFile page(QString::fromStdString(file));
    if (!page.open(QIODevice::ReadOnly))
        return false;
    m_pBrowser->setHtml(QString::fromUtf8(page.read(4 * 1024 * 1024)));
    m_pBrowser->show();
    m_pBrowser->scrollToAnchor(QString::fromStdString(anchor));
    return true;
}

} // namespace Client::View
