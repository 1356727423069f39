/*
 * Shows and hides a row's hover controls by lending the row two pointer handlers that call back
 * into this object. Entering and leaving pass through the "IfTrackingResumed" pair, which a paused
 * policy turns into no-ops. A row given to setTrackingView forwards nothing until
 * updateTrackingAreas runs.
 */
#include "Client/Contacts/BaseTrackingPolicy.h"

namespace Client {

// The installed handlers capture this object, so they come off the row before it goes; the row
// must still exist while an area is installed.
BaseTrackingPolicy::~BaseTrackingPolicy() { removeTrackingAreas(); }

void BaseTrackingPolicy::awakeFromNib()
{
    m_TrackingResumed = true;
    m_MouseHovered = false;
}

void BaseTrackingPolicy::setTrackingView(View::IRow* view)
{
    if (view == m_pView)
        return;
    // Takes the handlers off the old row while m_pView still points to it.
    removeTrackingAreas();
    m_pView = view;
}

void BaseTrackingPolicy::updateTrackingAreas()
{
    removeTrackingAreas();
    hideButtonsIfTrackingResumed();
    if (!m_pView)
        return;
    // The row forwards its pointer events to the policy while the area is installed.
    m_pView->setPointerHandlers([this] { mouseEntered(); }, [this] { mouseExited(); });
    m_HasArea = true;
    // A row under the pointer already shows its controls, as if just entered.
    if (m_pView->isPointerInside() && !m_pView->isHidden())
        showButtonsIfTrackingResumed();
}

void BaseTrackingPolicy::removeTrackingAreas()
{
    if (!m_HasArea)
        return;
    if (m_pView)
        m_pView->setPointerHandlers({}, {});
    m_HasArea = false;
}

void BaseTrackingPolicy::pauseTracking()
{
    m_TrackingResumed = false;
    // Called directly, because hideButtonsIfTrackingResumed does nothing once the flag is false.
    hideMouseHoverControls();
}

void BaseTrackingPolicy::showButtonsIfTrackingResumed()
{
    if (!m_TrackingResumed)
        return;
    // Set before the delegate is told, so mouseHovered() already answers true inside its callback.
    m_MouseHovered = true;
    if (m_pDelegate)
        m_pDelegate->willShowMouseOverControlsOnView(m_pView);
    showButtons();
    showBackground();
}

void BaseTrackingPolicy::hideButtonsIfTrackingResumed()
{
    if (m_TrackingResumed && m_MouseHovered)
        hideMouseHoverControls();
}

void BaseTrackingPolicy::hideMouseHoverControls()
{
    m_MouseHovered = false;
    hideButtons();
    hideBackground();
}

void BaseTrackingPolicy::showBackground()
{
    if (m_UsesBackground && m_pView)
        m_pView->setHighlighted(true);
}

void BaseTrackingPolicy::hideBackground()
{
    if (m_UsesBackground && m_pView)
        m_pView->setHighlighted(false);
}

} // namespace Client
