#pragma once
// The user's other phones (telecommuter locations) and their store in the user defaults under
// "kLoginTelecommuterNumberList", with whole-list snapshots. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/platform/UserDefaults.h"

namespace Client {

inline constexpr int32_t kNoLoginLocationId = -1;
inline constexpr int32_t kStartingLoginLocationId = 1;
inline constexpr const char* kLoginTelecommuterNumberList = "kLoginTelecommuterNumberList";

struct LoginLocation {
    int32_t locationId = kNoLoginLocationId;
    std::optional<std::string> locationName = std::string();
    std::optional<std::string> locationPhone = std::string();
    int32_t locationType = 1; // 0 home, 1 office, 2 mobile, -1 this computer
    int32_t locationMode = 3; // 3 telecommuter, 1 this computer

    LoginLocation() = default;
    LoginLocation(std::string phone, std::string name, int32_t type, int32_t id)
        : locationId(id), locationName(std::move(name)), locationPhone(std::move(phone)), locationType(type)
    {
    }
    static LoginLocation myComputer();

    bool isTelecommuterMode() const { return locationMode == 3; }
    std::string displayDescription() const;

    // The stored form; an absent name or number leaves its key out, and the mode is never stored.
    DefaultsValue::Dictionary dictionaryForm() const;
    // Type and id read as 0 when absent or not numbers; the mode is always 3.
    static LoginLocation fromDictionary(const DefaultsValue::Dictionary& dict);
};

class LocationGatewayMemento {
public:
    explicit LocationGatewayMemento(std::vector<LoginLocation> locations) : m_Locations(std::move(locations)) {}
    const std::vector<LoginLocation>& locations() const { return m_Locations; }

private:
    std::vector<LoginLocation> m_Locations;
};

class LocationUserDefaultsGateway {
public:
    // Reads the stored list once; elements that are not dictionaries are skipped.
    explicit LocationUserDefaultsGateway(UserDefaults& defaults);

    // Gives the next id and appends; nothing is stored.
    void create(LoginLocation& location);
    void remove(const LoginLocation& location);
    void update(LoginLocation location);
    std::unique_ptr<LocationGatewayMemento> memento() const;
    void setMemento(const LocationGatewayMemento& memento);
    size_t count() const { return m_Locations.size(); }
    const std::vector<LoginLocation>& findAllLocations() const { return m_Locations; }
    const LoginLocation* findLocationByNumber(const std::string& number) const;
    const LoginLocation* findLocationById(int32_t id) const;
    int32_t nextLocationId() const;

private:
    void Save();

    UserDefaults& m_Defaults;
    std::vector<LoginLocation> m_Locations;
};

} // namespace Client
