#pragma once
// The colour at the centre of a control as Qt draws it: what the user sees of a photo.

#include <QColor>
#include <QImage>
#include <QWidget>

#include "Client/view/qt/QtControlHost.h"

namespace ClientTest {

inline QColor CentreColour(Client::View::IWindow& window, const Client::View::IControl& control)
{
    QWidget* widget = Client::View::qt::WidgetOfControl(window, control);
    if (!widget || widget->size().isEmpty())
        return {};
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(shot.rect().center());
}

} // namespace ClientTest
