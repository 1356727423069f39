#include "Client/ContactsUI/RecentDetailsUnKnownCallerView.h"

namespace Client {

RecentDetailsUnKnownCallerView::RecentDetailsUnKnownCallerView(View::IHoverArea& trackingView,
                                                               View::IButton& createNewContact,
                                                               View::IButton& addToExistingContact)
    : m_View(trackingView)
{
    m_Policy.createNewContactButton = &createNewContact;
    m_Policy.addToExistingContactButton = &addToExistingContact;
    m_Policy.awakeFromNib();
    m_View.setPointerHandlers([this] { mouseEntered(); }, [this] { mouseExited(); });
    m_View.setFocusHandlers([this] { becomeFirstResponder(); }, [this] { resignFirstResponder(); });
}

RecentDetailsUnKnownCallerView::~RecentDetailsUnKnownCallerView()
{
    m_View.setPointerHandlers({}, {});
    m_View.setFocusHandlers({}, {});
}

void RecentDetailsUnKnownCallerView::setHidden(bool hidden)
{
    m_View.setHidden(hidden);
    if (hidden)
        m_Policy.hideMouseHoverControls();
    else
        updateTrackingAreas();
}

void RecentDetailsUnKnownCallerView::updateTrackingAreas()
{
    // The area is no row: it hears the pointer itself and hands it to the policy.
    m_Policy.setTrackingView(nullptr);
    m_Policy.updateTrackingAreas();
    if (m_View.hasFocusInside())
        becomeFirstResponder();
    else if (m_View.isPointerInside())
        mouseEntered();
    else
        m_Policy.hideMouseHoverControls();
}

void RecentDetailsUnKnownCallerView::becomeFirstResponder()
{
    m_Policy.pauseTracking();
    m_Policy.showButtons();
    m_Policy.resumeTracking();
}

void RecentDetailsUnKnownCallerView::resignFirstResponder() { m_Policy.hideButtons(); }

} // namespace Client
