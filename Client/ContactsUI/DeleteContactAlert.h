#pragma once
// The confirmation before a person is deleted: window-modal over the main window, Cancel (the
// default) and Delete. The editor that asked hears Delete only.

#include <functional>
#include <memory>

#include "Client/view/Views.h"

namespace Client {

class Localizer;

class DeleteContactAlert {
public:
    DeleteContactAlert(View::IViewFactory& views, View::IWindow& window, const Localizer& texts);
    // Shows it; confirmed runs after Delete, before the alert is gone.
    void showAlert(std::function<void()> confirmed);
    void cancel();
    void remove();
    bool isShown() const { return m_pAlert && m_pAlert->isShown(); }
    View::IAlert* alert() const { return m_pAlert.get(); }
    View::IButton* btCancel() const { return m_pCancel; }
    View::IButton* btDelete() const { return m_pDelete; }

private:
    std::unique_ptr<View::IAlert> m_pAlert;
    View::IButton* m_pCancel = nullptr;
    View::IButton* m_pDelete = nullptr;
    std::function<void()> m_Confirmed;
};

} // namespace Client
