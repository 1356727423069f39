#pragma once
// The helper's connection to the user's session bus. The first helper to start owns the helper's
// own name and serves Dial(PhoneNumber) on it, so that a helper started while a request waits
// hands its number over instead of launching the application again. The application is found by
// its name: whether the name has an owner, and the bus driver's report when it gains one. The
// application's Dial(PhoneNumber, FullName) waits for its answer: the application asks the bus who
// sent it, which the bus can tell only while the sender is still connected.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <systemd/sd-bus.h>

namespace Dialer {

class DialerBus {
public:
    // The application's service, held here because the helper never links the application.
    static constexpr const char* kApplicationBusName = "com.kelvane.Orsavel";
    static constexpr const char* kApplicationObjectPath = "/com/kelvane/Orsavel";
    static constexpr const char* kApplicationInterface = "com.kelvane.Orsavel";
    // The helper's own.
    static constexpr const char* kBusName = "com.kelvane.Orsavel.Dialer";
    static constexpr const char* kObjectPath = "/com/kelvane/Orsavel/Dialer";
    static constexpr const char* kInterface = "com.kelvane.Orsavel.Dialer";
    // How long a helper waits for the answer of the application, or of the helper that owns the
    // helper's name.
    static constexpr uint64_t kAnswerTimeoutMicroseconds = 10'000'000;

    // The user's session bus (DBUS_SESSION_BUS_ADDRESS, else the user's runtime folder); null,
    // with the reason, when it cannot be reached.
    static std::unique_ptr<DialerBus> open(std::string* why);
    ~DialerBus();
    DialerBus(const DialerBus&) = delete;
    DialerBus& operator=(const DialerBus&) = delete;

    using NumberHandler = std::function<void(const std::string& number)>;
    // Serves the helper's Dial; the handler runs for a number from a caller of this user that the
    // application would take. False when the object cannot be registered.
    bool serve(NumberHandler handler);

    enum class Name { Owned, Taken, Failed };
    Name requestName(std::string* why);
    // Gives the name back and answers what was already sent to it with an error, so that its
    // sender tries again; then sends everything still queued.
    void finish();

    // Calls the handler each time the bus driver reports that the application's name gained an
    // owner. False when the bus refuses the watch.
    bool watchApplication(std::function<void()> appeared);
    // Whether the application's name has an owner; false with *failed set when the bus did not say.
    bool applicationHasOwner(bool* failed);
    // The application's Dial; false with the reason when it was not sent, not answered in time
    // or refused.
    bool postDial(const std::string& number, const std::string& name, std::string* why);
    // Hands the number to the helper that owns the helper's name; false with the reason when
    // that helper did not take it.
    bool handOver(const std::string& number, std::string* why);

    // Handles everything that has arrived; false when the bus failed.
    bool process();
    // Waits up to the time for more to arrive; false when the bus failed.
    bool wait(uint64_t timeoutMicroseconds);

private:
    explicit DialerBus(sd_bus* bus) : m_pBus(bus) {}
    // A Dial with the number (and the name when given), waiting for its answer.
    bool Call(const char* destination, const char* path, const char* interface, const char* signature,
              const std::string& number, const std::string* name, std::string* why);
    static int OnDial(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* m_pBus;
    sd_bus_slot* m_pObject = nullptr;
    sd_bus_slot* m_pWatch = nullptr;
    NumberHandler m_Handler;
    std::function<void()> m_Appeared;
    bool m_bFinishing = false;
};

} // namespace Dialer
