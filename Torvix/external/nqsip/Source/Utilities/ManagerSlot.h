#pragma once
// The process-wide pointer to one manager singleton, with a count of the callers using it, so
// that the manager is deleted only after every caller that reached it has left.

#include <condition_variable>
#include <mutex>

template <class T>
class CManagerSlot {
public:
    // A caller's use of the manager; empty when there is none.
    class CUse {
    public:
        CUse(CManagerSlot& slot, T* manager) : m_slot(slot), m_pManager(manager) {}
        ~CUse()
        {
            if (m_pManager != nullptr)
                m_slot.Leave();
        }
        CUse(const CUse&) = delete;
        CUse& operator=(const CUse&) = delete;
        T* operator->() const { return m_pManager; }
        T* Get() const { return m_pManager; }
        explicit operator bool() const { return m_pManager != nullptr; }

    private:
        CManagerSlot& m_slot;
        T* m_pManager;
    };

    CUse Use()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pManager != nullptr)
            ++m_users;
        return CUse(*this, m_pManager);
    }

    // Starts and stops are serialised by this lock, held by the caller around them.
    std::mutex& LifecycleLock() { return m_lifecycle; }

    T* Peek()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_pManager;
    }

    T* CreateIfAbsent()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pManager == nullptr)
            m_pManager = new T;
        return m_pManager;
    }

    // Hides the manager from new callers, waits until the last user has left, deletes it.
    void Destroy()
    {
        T* old;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            old = m_pManager;
            m_pManager = nullptr;
            m_idle.wait(guard, [this] { return m_users == 0; });
        }
        delete old;
    }

private:
    void Leave()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (--m_users == 0)
            m_idle.notify_all();
    }

    std::mutex m_lock;
    std::mutex m_lifecycle;
    std::condition_variable m_idle;
    T* m_pManager = nullptr;
    int m_users = 0;
};
