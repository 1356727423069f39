#pragma once
// How views kept in files of their own join a window of the Qt backend: the window takes the widget
// into its arrangement and keyboard path and holds the control; and how to find a control's widget.

#include <QPixmap>
#include <functional>
#include <string>
#include <memory>

#include "Client/view/Views.h"

class QPainter;
class QRectF;
class QWidget;

namespace Client::View::qt {

void AdoptControl(IWindow& window, QWidget* widget, std::unique_ptr<IControl> control);
// Null when the control is not one of the window's own.
QWidget* WidgetOfControl(IWindow& window, const IControl& control);
// The window's (or panel's) widget.
QWidget* WindowWidget(IWindow& window);
// A transparent picture of the size whose drawing is clipped to rounded corners of the radius (none
// at 0).
QPixmap DrawRounded(QSize size, float cornerRadius, const std::function<void(QPainter&, const QRectF&)>& draw);
// The catalogue's image drawn at the size (its own size when empty); a null picture without one.
QPixmap DrawCatalogImage(const IImageCatalog* images, const std::string& name, QSize size, float cornerRadius);

} // namespace Client::View::qt
