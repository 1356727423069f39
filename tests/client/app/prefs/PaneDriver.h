#pragma once
// The preferences window driven as the user would: a control found by its accessible name, a pane
// chosen by its toolbar item's tag, a field typed into and left with Tab.

#include <stdexcept>
#include <string>

#include "Client/view/Views.h"

namespace PrefsTest {

class PaneDriver {
public:
    explicit PaneDriver(Client::View::IWindow& window) : m_Window(window) {}

    template <class T>
    T& Find(const std::string& name)
    {
        auto* c = dynamic_cast<T*>(m_Window.findByAccessibleName(name));
        if (c == nullptr)
            throw std::runtime_error("no control " + name);
        return *c;
    }
    void Choose(int tag)
    {
        for (Client::View::IToolBarItem* item : Find<Client::View::IToolBar>("Preference panes").items())
            if (item->tag() == tag)
                item->activate();
    }
    void TypeAndTab(const std::string& field, const std::string& text)
    {
        auto& f = Find<Client::View::ITextField>(field);
        m_Window.makeFirstResponder(f);
        f.setText(text);
        m_Window.sendKey(Client::View::Key::Tab);
    }

private:
    Client::View::IWindow& m_Window;
};

} // namespace PrefsTest
