#pragma once
// Waiting out a movement of the Qt backend and looking at what it drew.

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <algorithm>
#include <functional>

namespace ClientTest {

// Runs Qt's events while busy holds (a generous bound only against a hang); whether it stopped.
inline bool RunQtWhile(const std::function<bool()>& busy)
{
    QElapsedTimer timer;
    timer.start();
    while (busy() && timer.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !busy();
}

// Dark pixels of a picture from column fromX on: the ink of a drawn text.
inline int InkOf(const QImage& image, int fromX = 0)
{
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = std::max(0, fromX); x < image.width(); ++x)
            ink += qGray(image.pixel(x, y)) < 128;
    return ink;
}

} // namespace ClientTest
