#pragma once
// The stacks of screens of the contacts, favourites, recent-calls and search panes: the top screen's
// view (a panel) shows in the pane's slide container; push slides the new screen in from the right,
// pop slides it out to the right, present and dismiss slide vertically, and the screens hear as they
// appear and disappear. The callbacks come when the change is made, not when its slide ends, so no
// slide outlives a screen it would tell. Main thread only.

#include <memory>
#include <string>
#include <vector>

#include "Client/view/Views.h"

namespace Client {

class WJNavigationController;

class WJViewController {
public:
    virtual ~WJViewController();
    WJViewController() = default;
    WJViewController(const WJViewController&) = delete;
    WJViewController& operator=(const WJViewController&) = delete;

    // The screen's view, made on first use (loadView).
    View::IPanel& view();
    bool isViewLoaded() const { return m_pView != nullptr; }

    WJNavigationController* navController() const { return m_pNavController; }
    void setNavController(WJNavigationController* controller) { m_pNavController = controller; }
    View::IButton* btBack() const { return m_pBack; }
    // Shown on the back button when set before the view loads.
    void setBackButtonLabel(std::string label) { m_BackButtonLabel = std::move(label); }
    const std::string& backButtonLabel() const { return m_BackButtonLabel; }

    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewDidDisappear(bool) {}
    // The left arrow outside a text field: true when the screen went back.
    virtual bool pressedLeftArrowFunctionKey() { return false; }
    // The back button's action.
    void back();

    void presentViewController(std::unique_ptr<WJViewController> controller, bool animated);
    virtual void dismissViewControllerAnimated(bool animated);
    WJViewController* presentedViewController() const { return m_pPresented.get(); }
    WJViewController* presentingViewController() const { return m_pPresenting; }

protected:
    // Makes the screen's panel; the base's has a back button only.
    virtual std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views);
    // Subclasses set it from their layouts.
    void setBtBack(View::IButton* button) { m_pBack = button; }

private:
    friend class WJNavigationController;
    View::IViewFactory* m_pViews = nullptr;
    std::unique_ptr<View::IPanel> m_pView;
    WJNavigationController* m_pNavController = nullptr;
    View::IButton* m_pBack = nullptr;
    std::string m_BackButtonLabel;
    std::unique_ptr<WJViewController> m_pPresented;
    WJViewController* m_pPresenting = nullptr;
};

class WJNavigationController {
public:
    // The root's view shows in the container at once; no callback is sent. The window holds the
    // container (its focus decides about the left arrow).
    WJNavigationController(View::IViewFactory& views, View::IWindow& window, View::ISlideContainer& container,
                           std::unique_ptr<WJViewController> root);
    ~WJNavigationController();
    WJNavigationController(const WJNavigationController&) = delete;
    WJNavigationController& operator=(const WJNavigationController&) = delete;

    WJViewController* topViewController() const { return m_Stack.back().get(); }
    WJViewController* rootViewController() const { return m_Stack.front().get(); }
    std::vector<WJViewController*> viewControllers() const;
    View::ISlideContainer& container() { return m_Container; }

    void pushViewController(std::unique_ptr<WJViewController> controller, bool animated);
    // None when only the root is left.
    std::unique_ptr<WJViewController> popViewControllerAnimated(bool animated);
    // The removed screens, the former top first; none when the target is the top or not in the stack.
    std::vector<std::unique_ptr<WJViewController>> popToViewController(WJViewController* target, bool animated);
    std::vector<std::unique_ptr<WJViewController>> popToRootViewControllerAnimated(bool animated);
    // The left arrow in the pane, outside a text field.
    bool pressedLeftArrow();

private:
    View::IViewFactory& m_Views;
    View::IWindow& m_Window;
    View::ISlideContainer& m_Container;
    std::vector<std::unique_ptr<WJViewController>> m_Stack;
};

} // namespace Client
