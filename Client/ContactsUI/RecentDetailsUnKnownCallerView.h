#pragma once
// The unknown caller's part of a recent call's details: an area over the number, the call's state
// and the two contact buttons, which its policy shows while the pointer is over the area and while
// the keyboard focus is in it. The area takes the focus itself, so Tab reaches the hidden buttons.
// Main thread only.

#include "Client/ContactsUI/RecentDetailsUnKnownCallerTrackingPolicy.h"
#include "Client/view/HoverAreaViews.h"

namespace Client {

class RecentDetailsUnKnownCallerView {
public:
    RecentDetailsUnKnownCallerView(View::IHoverArea& trackingView, View::IButton& createNewContact,
                                   View::IButton& addToExistingContact);
    ~RecentDetailsUnKnownCallerView();
    RecentDetailsUnKnownCallerView(const RecentDetailsUnKnownCallerView&) = delete;
    RecentDetailsUnKnownCallerView& operator=(const RecentDetailsUnKnownCallerView&) = delete;

    // Shown with the unknown caller, hidden (the buttons too) with a known one.
    void setHidden(bool hidden);
    // The buttons as the pointer and the focus stand now.
    void updateTrackingAreas();
    bool acceptsFirstResponder() const { return true; }
    void becomeFirstResponder();
    void resignFirstResponder();
    void mouseEntered() { m_Policy.mouseEntered(); }
    void mouseExited() { m_Policy.mouseExited(); }

    View::IHoverArea& trackingView() { return m_View; }
    RecentDetailsUnKnownCallerTrackingPolicy& trackingPolicy() { return m_Policy; }

private:
    View::IHoverArea& m_View;
    RecentDetailsUnKnownCallerTrackingPolicy m_Policy;
};

} // namespace Client
