#pragma once
// An action run on the main loop's next turn, once however often it was asked for before then (a
// batch of store changes rebuilds a list once). Asked for from within the action, it runs again on
// the turn after. Never runs once the object is gone. Main thread only.

#include <functional>
#include <memory>

#include "useragent/MainThread.h"

namespace Client {

class PostedOnce {
public:
    PostedOnce(IMainThread& loop, std::function<void()> action) : m_Loop(loop), m_Action(std::move(action)) {}
    ~PostedOnce() { *m_pAlive = false; }
    PostedOnce(const PostedOnce&) = delete;
    PostedOnce& operator=(const PostedOnce&) = delete;

    void request()
    {
        if (m_Pending)
            return;
        m_Pending = true;
        m_Loop.post([this, alive = m_pAlive] {
            if (!*alive)
                return;
            m_Pending = false;
            m_Action();
        });
    }
    bool isPending() const { return m_Pending; }

private:
    IMainThread& m_Loop;
    std::function<void()> m_Action;
    bool m_Pending = false;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
