#pragma once
// The colour at the centre of a control as Qt draws it: what the user sees of a photo. A label not
// laid out yet (its screen still sliding in) is read from the picture it holds.

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include "Client/view/qt/QtControlHost.h"

namespace ClientTest {

inline QColor CentreColour(Client::View::IWindow& window, const Client::View::IControl& control)
{
    QWidget* widget = Client::View::qt::WidgetOfControl(window, control);
    if (!widget)
        return {};
    QCoreApplication::processEvents();
    QImage shot;
    if (!widget->size().isEmpty())
        shot = widget->grab().toImage();
    else if (auto* label = qobject_cast<QLabel*>(widget))
        shot = label->pixmap().toImage();
    if (shot.isNull())
        return {};
    return shot.pixelColor(shot.rect().center());
}

} // namespace ClientTest
