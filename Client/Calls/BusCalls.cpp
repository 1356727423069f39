/*
 * Blocking D-Bus method calls are made through sd-bus and their replies turned into plain C++
 * values, with false, an empty result or nullopt standing for failure. Property reads share
 * GetVariant, which leaves the reply positioned inside the variant for the caller to read and
 * release. Property writes and plain calls end in Send, which uses up the message. Texts read from
 * a reply point into its memory, so they are copied before the reply is released. Each exchange
 * waits at most kTimeoutUsec.
 */
#include "Client/Calls/BusCalls.h"

namespace Client::Calls {

namespace {
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// Serves as both destination and interface, since the bus daemon uses the same name for the two.
constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
} // namespace

// Takes over the caller's reference to the message and drops it on success and failure alike, so
// callers must not touch it afterwards. True means a reply came without an error; its contents are
// ignored.
bool BusCalls::Send(sd_bus_message* m) const
{
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(m_pBus, m, kTimeoutUsec, nullptr, &reply);
    // Still null if the call failed, which sd_bus_message_unref accepts.
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return r >= 0;
}

// A name shorter than the prefix does not match. An empty prefix matches everything, including
// unique names such as ":1.5". A failed call and a search without matches both give an empty list.
std::vector<std::string> BusCalls::namesWithPrefix(const std::string& prefix) const
{
    std::vector<std::string> names;
    sd_bus_message *m = nullptr, *reply = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, kBusService, kBusPath, kBusService, "ListNames") < 0)
        return names;
    const int r = sd_bus_call(m_pBus, m, kTimeoutUsec, nullptr, &reply);
    sd_bus_message_unref(m);
    // The reply is one array of strings, which must be entered before its elements can be read.
    if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
        const char* name = nullptr;
        // The read gives 0 at the end of the array and a negative value on error; either ends the
        // loop.
        while (sd_bus_message_read(reply, "s", &name) > 0)
            if (std::string(name).compare(0, prefix.size(), prefix) == 0)
                names.emplace_back(name);
    }
    sd_bus_message_unref(reply);
    return names;
}

// For a well-known name this is the unique name of the connection holding it, such as ":1.42". A
// name without an owner makes the bus answer with an error, which comes out as an empty string.
std::string BusCalls::nameOwner(const std::string& name) const
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, kBusService, kBusPath, kBusService, "GetNameOwner") < 0)
        return {};
    // A failed append is carried in r: it skips the call but still reaches the releases below.
    int r = sd_bus_message_append(m, "s", name.c_str());
    if (r >= 0)
        r = sd_bus_call(m_pBus, m, kTimeoutUsec, nullptr, &reply);
    sd_bus_message_unref(m);
    const char* owner = nullptr;
    std::string out;
    if (r >= 0 && sd_bus_message_read(reply, "s", &owner) > 0)
        out = owner;
    sd_bus_message_unref(reply);
    return out;
}

// Looks through the running names first, then through those the bus can start on demand, so a
// service that is not running can still count as available. The name must match exactly. If the
// first list cannot be fetched, the second is still tried.
bool BusCalls::isAvailable(const std::string& name) const
{
    if (!m_pBus)
        return false;
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        sd_bus_message *m = nullptr, *reply = nullptr;
        if (sd_bus_message_new_method_call(m_pBus, &m, kBusService, kBusPath, kBusService, method) < 0)
            return false;
        const int r = sd_bus_call(m_pBus, m, kTimeoutUsec, nullptr, &reply);
        sd_bus_message_unref(m);
        bool found = false;
        if (r >= 0 && sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
            const char* each = nullptr;
            while (!found && sd_bus_message_read(reply, "s", &each) > 0)
                found = name == each;
        }
        sd_bus_message_unref(reply);
        if (found)
            return true;
    }
    return false;
}

// Sends no arguments, so it suits only methods that take none, and drops whatever the method
// returns.
bool BusCalls::call(const std::string& destination, const std::string& path, const std::string& interface,
                    const std::string& method) const
{
    sd_bus_message* m = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, destination.c_str(), path.c_str(), interface.c_str(),
                                                  method.c_str()) < 0)
        return false;
    return Send(m);
}

// On success the caller owns the reply and must release it; on failure there is nothing to
// release. The contents signature has to match the property's real type: asking for "d" when the
// variant holds "s" fails to enter it and gives null, just like a failed call.
sd_bus_message* BusCalls::GetVariant(const std::string& destination, const std::string& path,
                                     const std::string& interface, const std::string& property, const char* contents) const
{
    sd_bus_message *m = nullptr, *reply = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, destination.c_str(), path.c_str(), kProperties, "Get") < 0)
        return nullptr;
    int r = sd_bus_message_append(m, "ss", interface.c_str(), property.c_str());
    if (r >= 0)
        r = sd_bus_call(m_pBus, m, kTimeoutUsec, nullptr, &reply);
    sd_bus_message_unref(m);
    // Entering gives a positive value on success, 0 when there is nothing left to enter and a
    // negative one on a type mismatch.
    if (r >= 0 && sd_bus_message_enter_container(reply, 'v', contents) > 0)
        return reply;
    sd_bus_message_unref(reply);
    return nullptr;
}

// A property that holds an empty text gives an engaged optional with an empty string; nullopt is
// kept for failure.
std::optional<std::string> BusCalls::stringProperty(const std::string& destination, const std::string& path,
                                                    const std::string& interface, const std::string& property) const
{
    sd_bus_message* reply = GetVariant(destination, path, interface, property, "s");
    const char* value = nullptr;
    std::optional<std::string> out;
    if (reply && sd_bus_message_read(reply, "s", &value) > 0)
        out = value;
    sd_bus_message_unref(reply);
    return out;
}

// The initial 0 is never returned for a failed read, so a result of 0 is the property's real
// value.
std::optional<double> BusCalls::doubleProperty(const std::string& destination, const std::string& path,
                                               const std::string& interface, const std::string& property) const
{
    sd_bus_message* reply = GetVariant(destination, path, interface, property, "d");
    double value = 0;
    std::optional<double> out;
    if (reply && sd_bus_message_read(reply, "d", &value) > 0)
        out = value;
    sd_bus_message_unref(reply);
    return out;
}

bool BusCalls::setDoubleProperty(const std::string& destination, const std::string& path, const std::string& interface,
                                 const std::string& property, double value) const
{
    sd_bus_message* m = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, destination.c_str(), path.c_str(), kProperties, "Set") < 0)
        return false;
    // For "v" the arguments are the variant's own signature, then its value. They are variadic, so
    // the compiler does not check them against the signature. On failure the message is released
    // here because Send is not reached.
    if (sd_bus_message_append(m, "ssv", interface.c_str(), property.c_str(), "d", value) < 0) {
        sd_bus_message_unref(m);
        return false;
    }
    return Send(m);
}

// An empty array gives an engaged, empty vector, which tells "no objects" apart from a failed
// read.
std::optional<std::vector<std::string>> BusCalls::objectPathsProperty(const std::string& destination,
                                                                      const std::string& path,
                                                                      const std::string& interface,
                                                                      const std::string& property) const
{
    sd_bus_message* reply = GetVariant(destination, path, interface, property, "ao");
    std::optional<std::vector<std::string>> out;
    // Second level of entry: GetVariant has opened the variant, and this opens the array within
    // it.
    if (reply && sd_bus_message_enter_container(reply, 'a', "o") > 0) {
        out.emplace();
        const char* each = nullptr;
        while (sd_bus_message_read(reply, "o", &each) > 0)
            out->emplace_back(each);
    }
    sd_bus_message_unref(reply);
    return out;
}

std::optional<BusCalls::Presence> BusCalls::presenceProperty(const std::string& destination, const std::string& path,
                                                             const std::string& interface,
                                                             const std::string& property) const
{
    sd_bus_message* reply = GetVariant(destination, path, interface, property, "(uss)");
    uint32_t type = 0;
    const char *status = nullptr, *message = nullptr;
    std::optional<Presence> out;
    // The parentheses make sd-bus open the structure, read its three fields and close it in one
    // call, so a Presence comes back whole or not at all.
    if (reply && sd_bus_message_read(reply, "(uss)", &type, &status, &message) > 0)
        out = Presence{type, status, message};
    sd_bus_message_unref(reply);
    return out;
}

bool BusCalls::setPresenceProperty(const std::string& destination, const std::string& path,
                                   const std::string& interface, const std::string& property,
                                   const Presence& value) const
{
    sd_bus_message* m = nullptr;
    if (!m_pBus || sd_bus_message_new_method_call(m_pBus, &m, destination.c_str(), path.c_str(), kProperties, "Set") < 0)
        return false;
    // The structure is passed flattened: one signature, then the three fields in its order, a
    // 32-bit number followed by two texts. The append copies the texts into the message, so the
    // c_str pointers need to last only for this call.
    if (sd_bus_message_append(m, "ssv", interface.c_str(), property.c_str(), "(uss)", std::get<0>(value),
                              std::get<1>(value).c_str(), std::get<2>(value).c_str()) < 0) {
        sd_bus_message_unref(m);
        return false;
    }
    return Send(m);
}

} // namespace Client::Calls
