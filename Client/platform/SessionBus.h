#pragma once
// A D-Bus connection through sd-bus, processed on the run loop's thread: the user's session bus for
// the dial requests and the screen saver, the system bus for logind, or a private bus by address.
// The loop waits on the connection's descriptor for the events that sd-bus asks for, and on a
// one-shot timer for its next time-out, so an idle connection costs no wake-up.

#include <cstdint>
#include <memory>
#include <string>

#include "Client/platform/RunLoop.h"

struct sd_bus;
struct sd_bus_message;

namespace Client {

class SessionBus {
public:
    enum class Kind { User, System };
    // Null when the bus cannot be reached.
    static std::unique_ptr<SessionBus> open(Kind kind);
    static std::unique_ptr<SessionBus> openAddress(const std::string& address);
    ~SessionBus();
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    sd_bus* handle() const { return m_pBus; }
    // Handles every message waiting; returns how many.
    int pump();
    // Pumped from the loop whenever its descriptor or its time-out is due, until detached or
    // destroyed. Main thread.
    void attach(RunLoop& loop);
    void detach();
    // False when another connection owns the name.
    bool requestName(const std::string& name);

    // Whether a method call comes from a program of our own user id: the services on this bus serve
    // no one else, even on a bus that admits other users.
    static bool isFromThisUser(sd_bus_message* m);

private:
    explicit SessionBus(sd_bus* bus) : m_pBus(bus) {}
    sd_bus* m_pBus;
    // What the connection waits for next, told to the loop before it waits.
    void Prepare();
    RunLoop* m_pLoop = nullptr;
    RunLoop::WatchId m_Watch = 0;
    RunLoop::PrepareId m_Prepare = 0;
    RunLoop::TimerId m_Timer = 0;
    uint64_t m_TimerDue = UINT64_MAX; // sd-bus's time-out (CLOCK_MONOTONIC, µs) the timer stands for
};

} // namespace Client
