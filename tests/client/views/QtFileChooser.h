#pragma once
// The file chooser that a test opened on Qt offscreen, and the user's choice in it.

#include <QApplication>
#include <QFileDialog>
#include <string>

namespace ClientTest {

// The shown chooser, or null.
inline QFileDialog* ShownFileChooser()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = dynamic_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// As the user picks the file and confirms.
inline void ChooseFile(QFileDialog& dialog, const std::string& path)
{
    dialog.selectFile(QString::fromStdString(path));
    static_cast<QDialog&>(dialog).accept();
}

} // namespace ClientTest
