#pragma once
// Keeps the machine awake while calls are shown: one lock of one kind however many calls there are,
// idle sleep blocked during audio calls and the screen saver held off during video calls, the kind
// swapped while held, released with the last call. Main thread only.

#include <cstdint>
#include <optional>

namespace Client {

// The system's side: on this platform a logind "idle" inhibitor and the screen saver's Inhibit.
class IPowerAssertions {
public:
    virtual ~IPowerAssertions() = default;
    // The lock's handle, or nothing when the system refused. The system may answer later: until
    // then the handle stands for a lock asked for, which granted() tells about.
    virtual std::optional<uint64_t> create(bool preventDisplaySleep) = 0;
    // Also for a lock not answered yet: it is let go of when the answer comes.
    virtual bool release(uint64_t handle, bool preventDisplaySleep) = 0;
    // Whether the system holds the handle's lock; nothing while its answer is still to come.
    virtual std::optional<bool> granted(uint64_t) const { return true; }
};

class SystemSleepController {
public:
    explicit SystemSleepController(IPowerAssertions& power) : m_Power(power) {}
    ~SystemSleepController();
    SystemSleepController(const SystemSleepController&) = delete;
    SystemSleepController& operator=(const SystemSleepController&) = delete;

    void preventSleep();
    // Unpaired calls are ignored rather than driving the count below zero.
    void permitSleep();
    void updateDisplaySleepSatus(bool videoShown);

    int preventCount() const { return m_PreventCount; }
    bool preventDisplaySleep() const { return m_PreventDisplaySleep; }
    // The lock is held (granted, not only asked for).
    bool isSetAssertion() const { return m_Held && m_Power.granted(*m_Held).value_or(false); }

private:
    void Create();
    void Release();

    IPowerAssertions& m_Power;
    int m_PreventCount = 0;
    bool m_PreventDisplaySleep = false;
    std::optional<uint64_t> m_Held;
    bool m_HeldKind = false;
};

} // namespace Client
