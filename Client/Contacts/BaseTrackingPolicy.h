#pragma once
// Whether a row shows its action buttons and hover background: the pointer entering the row shows
// them, leaving hides them, and a paused policy (the keyboard drives the list, or the search results
// are moving) ignores the pointer. Each list's policy knows its own buttons; the tracking is here.
// Main thread only.

#include "Client/view/Views.h"

namespace Client {

class TrackingPolicyDelegate {
public:
    virtual ~TrackingPolicyDelegate() = default;
    // Just before the controls are shown for the pointer.
    virtual void willShowMouseOverControlsOnView(View::IRow* view) = 0;
};

class TrackingPolicy {
public:
    virtual ~TrackingPolicy() = default;
    virtual bool mouseHovered() const = 0;
    virtual void updateTrackingAreas() = 0;
    virtual void removeTrackingAreas() = 0;
    virtual void setTrackingView(View::IRow* view) = 0;
    virtual void pauseTracking() = 0;
    virtual void resumeTracking() = 0;
    virtual void showButtons() {}
    virtual void hideButtons() {}
    virtual void showBackground() {}
    virtual void hideBackground() {}
    virtual void mouseEntered() {}
    virtual void mouseExited() {}
    virtual void setDelegate(TrackingPolicyDelegate*) {}
};

class BaseTrackingPolicy : public TrackingPolicy {
public:
    BaseTrackingPolicy() = default;
    ~BaseTrackingPolicy() override;
    BaseTrackingPolicy(const BaseTrackingPolicy&) = delete;
    BaseTrackingPolicy& operator=(const BaseTrackingPolicy&) = delete;

    // As loaded with its row: reacting to the pointer, nothing shown. One made otherwise reacts only
    // after resumeTracking.
    void awakeFromNib();

    bool mouseHovered() const override { return m_MouseHovered; }
    void setMouseHovered(bool hovered) { m_MouseHovered = hovered; }
    bool trackingResumed() const { return m_TrackingResumed; }
    // The row's pointer events come here while the area is installed.
    bool hasTrackingArea() const { return m_HasArea; }
    void updateTrackingAreas() override;
    void removeTrackingAreas() override;
    void setTrackingView(View::IRow* view) override;
    View::IRow* trackingView() const { return m_pView; }
    void pauseTracking() override;
    void resumeTracking() override { m_TrackingResumed = true; }
    // The tracked row's highlight serves as the hover background; off by default.
    void setUsesBackground(bool uses) { m_UsesBackground = uses; }
    void showBackground() override;
    void hideBackground() override;
    void mouseEntered() override { showButtonsIfTrackingResumed(); }
    void mouseExited() override { hideButtonsIfTrackingResumed(); }
    void setDelegate(TrackingPolicyDelegate* delegate) override { m_pDelegate = delegate; }
    TrackingPolicyDelegate* delegate() const { return m_pDelegate; }

    void showButtonsIfTrackingResumed();
    void hideButtonsIfTrackingResumed();
    void hideMouseHoverControls();

private:
    View::IRow* m_pView = nullptr;
    TrackingPolicyDelegate* m_pDelegate = nullptr;
    bool m_HasArea = false;
    bool m_TrackingResumed = false;
    bool m_MouseHovered = false;
    bool m_UsesBackground = false;
};

} // namespace Client
