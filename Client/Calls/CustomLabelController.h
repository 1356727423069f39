#pragma once
// The sheet in which the user types a phone label of their own for the contact being edited. It
// opens window-modal over the contact editor's window and returns at once; the editor hears the
// label through its presenter interface after the sheet has ended (the empty text too, which the
// editor ignores), and nothing at all after Cancel. Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Client/view/Views.h"

namespace Client::Calls {

// What the sheet needs of the contact editor (ContactView of the contacts interface).
class ICustomLabelPresenter {
public:
    virtual ~ICustomLabelPresenter() = default;
    virtual void addCustomPhoneLabel(const std::string& label) = 0;
    // The window the sheet opens over.
    virtual View::IWindow& presenterWindow() = 0;
};

class CustomLabelController {
public:
    explicit CustomLabelController(View::IViewFactory& views) : m_Views(views) {}
    ~CustomLabelController();
    CustomLabelController(const CustomLabelController&) = delete;
    CustomLabelController& operator=(const CustomLabelController&) = delete;

    // Opens the sheet; ended, when given, runs once the sheet has ended, after the presenter heard
    // the label. The presenter is kept until then.
    void showCustomPanel(ICustomLabelPresenter& presenter, std::function<void()> ended = {});
    void done();
    void cancel();
    View::ITextField* labelField() { return m_pField; }
    View::IWindow* panel() { return m_pPanel.get(); }

private:
    void End(bool confirmed);

    View::IViewFactory& m_Views;
    std::unique_ptr<View::IWindow> m_pPanel;
    View::ITextField* m_pField = nullptr;
    ICustomLabelPresenter* m_pPresenter = nullptr;
    std::function<void()> m_Ended;
};

} // namespace Client::Calls
