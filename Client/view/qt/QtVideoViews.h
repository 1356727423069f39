#pragma once
// The video call window over Qt Widgets: one top-level widget whose content holds the video
// surfaces and the overlays as child widgets placed by their controller; pictures are converted
// from I420 by libyuv when painted, and a delivery from another thread asks for a repaint on the
// main thread.

#include <memory>
#include <string>

#include "Client/view/VideoViews.h"

class QWidget;

namespace Client::View {

std::unique_ptr<IVideoWindow> MakeQtVideoWindow(const std::string& accessibleName, IViewFactory& panels);
// The widget of a panel made by the Qt factory (QtViews.cpp).
QWidget* QtPanelWidget(IPanel& panel);

} // namespace Client::View
