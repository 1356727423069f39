/*
 * Serves the Dial method on the session bus and also holds the client side that calls it. OnDial
 * checks the caller first, then the number, then the name, and passes only a request that clears
 * all three to the handler. forwardDial sends the same two strings to whichever process owns the
 * bus name. The limits count bytes, not characters.
 */
#include "Client/platform/DialService.h"

#include <cctype>
#include <cstring>
#include <systemd/sd-bus.h>

#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// The bytes are taken as unsigned, so UTF-8 bytes from 0x80 up do not turn negative and pass for
// control characters.
bool HasControlCharacters(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

} // namespace

// "+1 (555) 010-0199" passes; "555&1" fails on the '&', and an empty number fails too.
bool DialService::isAcceptableNumber(const std::string& number)
{
    if (number.empty() || number.size() > kMaxNumberLength)
        return false;
    // Dial strings and SIP addresses: digits, letters and their punctuation, nothing else (strchr
    // would find a NUL byte at the set's end).
    for (unsigned char c : number)
        if (!std::isalnum(c) && (c == '\0' || !std::strchr(" +*#-.()/@:_,;=", c)))
            return false;
    return true;
}

// Unlike a number, a name may be empty.
bool DialService::isAcceptableName(const std::string& name)
{
    return name.size() <= kMaxNameLength && !HasControlCharacters(name);
}

DialService::DialService(SessionBus& bus, Handler handler) : m_Bus(bus), m_Handler(std::move(handler))
{
    // sd-bus keeps a pointer to this table instead of copying it, hence static. The flag opens the
    // method to unprivileged callers; OnDial does its own check of who calls.
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD_WITH_NAMES("Dial", "ss", SD_BUS_PARAM(PhoneNumber) SD_BUS_PARAM(FullName), "", ,
                                 &DialService::OnDial, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    // "this" is handed back to OnDial as userdata, so the object must stay at its address while
    // the slot lives.
    int r = sd_bus_add_object_vtable(bus.handle(), &m_pSlot, kObjectPath, kInterface, vtable, this);
    if (r < 0) {
        // ok() reads the null slot as "not registered".
        m_pSlot = nullptr;
        WJCoreLogger::logErrorInMethod("DialService::DialService", "Could not serve the dial method: %d\n", r);
    }
}

// Dropping the slot unregisters the object before m_Handler is destroyed, so no request can reach
// a dead handler. A null slot is accepted.
DialService::~DialService() { sd_bus_slot_unref(m_pSlot); }

// Returning a negative value, as sd_bus_error_set does, makes sd-bus send the caller an error
// reply.
int DialService::OnDial(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    auto* self = static_cast<DialService*>(userdata);
    const char* method = "DialService::dial";
    if (!SessionBus::isFromThisUser(m)) {
        WJCoreLogger::logWarnInMethod(method, "Dial request refused: caller is not this user\n");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only the user's own programs may dial");
    }
    const char* number = nullptr;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "ss", &number, &name);
    if (r < 0)
        return r;
    // The two pointers lead into the message, so the texts are copied for the handler.
    const std::string phone(number), fullName(name);
    if (!isAcceptableNumber(phone)) {
        // Only the length is logged, which keeps the refused text out of the log.
        WJCoreLogger::logWarnInMethod(method, "Dial request refused: number of %zu bytes is not a dial string\n",
                                      phone.size());
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Not a phone number");
    }
    if (!isAcceptableName(fullName)) {
        WJCoreLogger::logWarnInMethod(method, "Dial request refused: name with control characters or too long\n");
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Not a name");
    }
    WJCoreLogger::logTraceInMethod(method, "CALLED.\n");
    if (self->m_Handler)
        self->m_Handler(phone, fullName);
    // Sent after the handler has returned, so the caller waits for it. The empty reply says that
    // the request was taken, not that a call was set up.
    return sd_bus_reply_method_return(m, "");
}

// Blocks until the running instance answers or the call fails. *error is written only on failure.
bool DialService::forwardDial(SessionBus& bus, const std::string& number, const std::string& name, std::string* error)
{
    sd_bus_error err = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus.handle(), kBusName, kObjectPath, kInterface, "Dial", &err, &reply, "ss",
                               number.c_str(), name.c_str());
    // r is a negative errno, used for the text when the bus gave no message. The text is copied
    // before err is freed.
    if (r < 0 && error)
        *error = err.message ? err.message : std::strerror(-r);
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    return r >= 0;
}

} // namespace Client
