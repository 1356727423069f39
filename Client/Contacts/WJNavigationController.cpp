#include "Client/Contacts/WJNavigationController.h"

#include <algorithm>

namespace Client {

// Only screens off show go: the stack shows nothing before its screens go, and a pop or a dismissal
// shows another screen first.
WJViewController::~WJViewController() = default;

std::unique_ptr<View::IPanel> WJViewController::loadView(View::IViewFactory& views)
{
    auto panel = views.makePanel("Screen");
    View::IButton& back = panel->addButton("Back");
    back.setAction([this] { this->back(); });
    m_pBack = &back;
    return panel;
}

View::IPanel& WJViewController::view()
{
    if (!m_pView) {
        m_pView = loadView(*m_pViews);
        // The label set before loading names the back button.
        if (m_pBack && !m_BackButtonLabel.empty())
            m_pBack->setTitle(m_BackButtonLabel);
    }
    return *m_pView;
}

void WJViewController::back()
{
    if (m_pNavController)
        m_pNavController->popViewControllerAnimated(true);
}

void WJViewController::presentViewController(std::unique_ptr<WJViewController> controller, bool animated)
{
    if (!controller)
        return;
    controller->m_pViews = m_pViews;
    controller->setNavController(m_pNavController);
    WJViewController& p = *controller;
    View::IPanel& panel = p.view();
    p.viewWillAppear(animated);
    if (m_pNavController)
        m_pNavController->container().showPanel(&panel, animated ? View::Slide::FromBottom : View::Slide::None);
    m_pPresented = std::move(controller);
    p.m_pPresenting = this;
}

void WJViewController::dismissViewControllerAnimated(bool animated)
{
    if (!m_pPresented) {
        if (m_pPresenting)
            m_pPresenting->dismissViewControllerAnimated(animated);
        return;
    }
    // The presenter's view slides back in over the presented one, which goes once it is off show.
    if (m_pNavController)
        m_pNavController->container().showPanel(&view(), animated ? View::Slide::FromTop : View::Slide::None);
    m_pPresented.reset();
}

WJNavigationController::WJNavigationController(View::IViewFactory& views, View::IWindow& window,
                                               View::ISlideContainer& container, std::unique_ptr<WJViewController> root)
    : m_Views(views), m_Window(window), m_Container(container)
{
    root->m_pViews = &m_Views;
    root->setNavController(this);
    m_Stack.push_back(std::move(root));
    m_Container.showPanel(&m_Stack.back()->view(), View::Slide::None);
}

WJNavigationController::~WJNavigationController()
{
    m_Container.showPanel(nullptr, View::Slide::None);
    while (!m_Stack.empty())
        m_Stack.pop_back();
}

std::vector<WJViewController*> WJNavigationController::viewControllers() const
{
    std::vector<WJViewController*> out;
    for (auto& c : m_Stack)
        out.push_back(c.get());
    return out;
}

void WJNavigationController::pushViewController(std::unique_ptr<WJViewController> controller, bool animated)
{
    if (!controller)
        return;
    WJViewController& top = *m_Stack.back();
    controller->m_pViews = &m_Views;
    controller->setNavController(this);
    WJViewController& pushed = *controller;
    m_Stack.push_back(std::move(controller));
    View::IPanel& shown = pushed.view();
    pushed.viewWillAppear(animated);
    m_Container.showPanel(&shown, animated ? View::Slide::FromRight : View::Slide::None);
    if (animated) {
        top.viewDidDisappear(true);
        pushed.viewDidAppear(true);
    } else {
        pushed.viewDidAppear(false);
    }
}

std::unique_ptr<WJViewController> WJNavigationController::popViewControllerAnimated(bool animated)
{
    if (m_Stack.size() <= 1)
        return nullptr;
    std::unique_ptr<WJViewController> popped = std::move(m_Stack.back());
    m_Stack.pop_back();
    WJViewController& revealed = *m_Stack.back();
    revealed.viewWillAppear(animated);
    m_Container.showPanel(&revealed.view(), animated ? View::Slide::FromLeft : View::Slide::None);
    if (animated)
        popped->viewDidDisappear(true);
    return popped;
}

std::vector<std::unique_ptr<WJViewController>> WJNavigationController::popToViewController(WJViewController* target,
                                                                                           bool animated)
{
    std::vector<std::unique_ptr<WJViewController>> removed;
    const bool inStack = std::any_of(m_Stack.begin(), m_Stack.end(), [&](auto& c) { return c.get() == target; });
    if (m_Stack.size() <= 1 || !inStack)
        return removed;
    while (m_Stack.back().get() != target)
        removed.push_back(popViewControllerAnimated(animated));
    return removed;
}

std::vector<std::unique_ptr<WJViewController>> WJNavigationController::popToRootViewControllerAnimated(bool animated)
{
    return popToViewController(rootViewController(), animated);
}

bool WJNavigationController::pressedLeftArrow()
{
    if (dynamic_cast<View::ITextField*>(m_Window.focusedControl()))
        return false;
    return topViewController()->pressedLeftArrowFunctionKey();
}

} // namespace Client
