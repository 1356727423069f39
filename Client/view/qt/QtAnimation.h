#pragma once
// What the Qt backend's movements share: one animation from `from` to `to` over a duration, and
// its end wherever it is, from anywhere (one of its own signals included).

#include <QLayout>
#include <QPointer>
#include <QSpacerItem>
#include <QVariantAnimation>

namespace Client::View::qt {

// A child of parent, not started; its value runs from `from` to `to`.
inline QVariantAnimation* MakeAnimation(QObject* parent, int durationMs, double from = 0.0, double to = 1.0)
{
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(durationMs);
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

// Stops the animation without another signal and frees it once control is back in the loop (it may
// be inside one of its signals); the pointer is cleared first, so that a caller reached from the
// stop sees no animation.
inline void DropAnimation(QPointer<QVariantAnimation>& animation)
{
    if (QVariantAnimation* a = animation.data()) {
        animation = nullptr;
        a->disconnect();
        a->stop();
        a->deleteLater();
    }
}

// Takes a spacer out of the layout and frees it. The layout owns its spacers and deletes them with
// itself: only a living one gives them up, so a layout already gone frees nothing here.
inline void RemoveSpacer(QLayout* layout, QSpacerItem* spacer)
{
    if (layout == nullptr || spacer == nullptr)
        return;
    layout->removeItem(spacer);
    delete spacer;
}

} // namespace Client::View::qt
