#pragma once
// How bridge code reaches the interface's main thread: a callable posted from any thread runs
// there later, callables posted by one thread run in the order posted, and one-shot delayed
// performs can be cancelled. The client's run loop implements it.

#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>



// A move-only callable run once on the main thread. It owns what it captures: whatever it holds
// is freed when it is destroyed, whether it ran or was dropped with its loop.
class MainThreadTask {
public:
    MainThreadTask() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, MainThreadTask>>>
    MainThreadTask(F&& f) : m_pCallable(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f)))
    {
    }
    MainThreadTask(MainThreadTask&&) noexcept = default;
    MainThreadTask& operator=(MainThreadTask&&) noexcept = default;

    explicit operator bool() const { return m_pCallable != nullptr; }
    void operator()()
    {
        if (m_pCallable)
            m_pCallable->Call();
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void Call() = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F&& f) : m_F(std::move(f)) {}
        explicit Model(const F& f) : m_F(f) {}
        void Call() override { m_F(); }
        F m_F;
    };
    std::unique_ptr<Concept> m_pCallable;
};

// 0 is never handed out.
using PerformId = uint64_t;

class IMainThread {
public:
    virtual ~IMainThread() = default;

    // Any thread; never waits for the main thread. Tasks posted by one thread run in posting order.
    // The bus calls it while it holds its own lock: an implementation runs no task and calls nothing
    // of the bus while it holds a lock of its own.
    virtual void post(MainThreadTask task) = 0;
    // Main thread: runs the task once after the delay (seconds), unless cancelled first.
    virtual PerformId performAfterDelay(double seconds, MainThreadTask task) = 0;
    // Main thread: false when the perform already ran, was cancelled or never existed.
    virtual bool cancelPerform(PerformId id) = 0;
    virtual bool isMainThread() const = 0;
    // Main thread: a bounded nested wait that keeps the loop turning: runs what is posted and what
    // falls due until done() holds or the time is up; true when done.
    virtual bool runUntil(const std::function<bool()>& done, double timeoutSeconds) = 0;
};


