#pragma once
// Other programs of the user ask for a call with Dial(PhoneNumber, FullName) on the session bus,
// under the application's name. A request is taken only from a caller of our own user id; a number
// over 64 characters, with control characters or with characters no dial string has, and a name with
// control characters, are refused with a log line before anything else happens.

#include <functional>
#include <string>

#include "Client/platform/SessionBus.h"

#include <systemd/sd-bus.h>

namespace Client {

class DialService {
public:
    static constexpr const char* kBusName = "com.kelvane.Orsavel";
    static constexpr const char* kObjectPath = "/com/kelvane/Orsavel";
    static constexpr const char* kInterface = "com.kelvane.Orsavel";
    static constexpr size_t kMaxNumberLength = 64;
    static constexpr size_t kMaxNameLength = 256;

    using Handler = std::function<void(const std::string& number, const std::string& name)>;

    // Serves the method on the bus (main thread); ok() tells whether the object was registered.
    DialService(SessionBus& bus, Handler handler);
    ~DialService();
    bool ok() const { return m_pSlot != nullptr; }

    static bool isAcceptableNumber(const std::string& number);
    static bool isAcceptableName(const std::string& name);

    // A second start hands its request to the running one: true when the call was taken.
    static bool forwardDial(SessionBus& bus, const std::string& number, const std::string& name,
                            std::string* error = nullptr);

private:
    static int OnDial(::sd_bus_message* m, void* userdata, ::sd_bus_error* error);

    SessionBus& m_Bus;
    Handler m_Handler;
    sd_bus_slot* m_pSlot = nullptr;
};

} // namespace Client
