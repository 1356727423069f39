#pragma once
// Short, bounded method calls and property reads to other programs on a bus, for the courtesies
// during calls: a player or chat service that hangs costs the main thread at most the time-out.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <systemd/sd-bus.h>

namespace Client::Calls {

class BusCalls {
public:
    static constexpr uint64_t kTimeoutUsec = 1000 * 1000;

    explicit BusCalls(sd_bus* bus) : m_pBus(bus) {}

    // The bus names that begin with the prefix, in the bus's order; empty when the bus does not answer.
    std::vector<std::string> namesWithPrefix(const std::string& prefix) const;
    // The unique name of the name's owner; empty for none.
    std::string nameOwner(const std::string& name) const;
    // Whether a program owns the name or the bus can start one for it.
    bool isAvailable(const std::string& name) const;
    bool call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& method) const;

    std::optional<std::string> stringProperty(const std::string& destination, const std::string& path,
                                              const std::string& interface, const std::string& property) const;
    std::optional<double> doubleProperty(const std::string& destination, const std::string& path,
                                         const std::string& interface, const std::string& property) const;
    bool setDoubleProperty(const std::string& destination, const std::string& path, const std::string& interface,
                           const std::string& property, double value) const;
    std::optional<std::vector<std::string>> objectPathsProperty(const std::string& destination, const std::string& path,
                                                                const std::string& interface,
                                                                const std::string& property) const;

    // A presence: type, status and message (signature "(uss)").
    using Presence = std::tuple<uint32_t, std::string, std::string>;
    std::optional<Presence> presenceProperty(const std::string& destination, const std::string& path,
                                             const std::string& interface, const std::string& property) const;
    bool setPresenceProperty(const std::string& destination, const std::string& path, const std::string& interface,
                             const std::string& property, const Presence& value) const;

private:
    // Sends the property Get and leaves the reply entered into its variant of the given contents.
    sd_bus_message* GetVariant(const std::string& destination, const std::string& path, const std::string& interface,
                               const std::string& property, const char* contents) const;
    bool Send(sd_bus_message* m) const;

    sd_bus* m_pBus;
};

} // namespace Client::Calls
