/*
 * Keeps the user's phone locations in a list that is read from the defaults once and from then on
 * is the working copy. Removing, updating and restoring a snapshot change this list and then write
 * it back whole, whereas creating a location changes only the list. Locations are matched by id,
 * and saving also discards those without a phone number.
 */
#include "Client/platform/LoginLocations.h"

#include <algorithm>

namespace Client {

// The id stays kNoLoginLocationId, and the number is empty, so this location would not survive a
// Save() if it were put in the list.
LoginLocation LoginLocation::myComputer()
{
    LoginLocation l;
    l.locationPhone = std::string();
    l.locationName = std::string("My Computer");
    l.locationType = -1;
    l.locationMode = 1;
    return l;
}

std::string LoginLocation::displayDescription() const
{
    if (locationMode == 1)
        return "My Computer";
    const std::string name = locationName.value_or("");
    const std::string phone = locationPhone.value_or("");
    // "Home" with "555" gives "Home: 555"; with one of them empty the other stands alone, without
    // the colon.
    if (!name.empty() && !phone.empty())
        return name + ": " + phone;
    return name.empty() ? phone : name;
}

DefaultsValue::Dictionary LoginLocation::dictionaryForm() const
{
    DefaultsValue::Dictionary d;
    if (locationPhone)
        d["kLoginTelecommuterNumber"] = *locationPhone;
    if (locationName)
        d["kLoginTelecommuterNumberName"] = *locationName;
    // Widened to int64_t because that is the type Int() asks for when the dictionary is read back.
    d["kLoginTelecommuterNumberType"] = int64_t(locationType);
    d["kLoginTelecommuterNumberId"] = int64_t(locationId);
    return d;
}

namespace {
// A value of another type counts as absent, the same as a missing key.
std::optional<std::string> Text(const DefaultsValue::Dictionary& d, const char* key)
{
    auto it = d.find(key);
    if (it == d.end())
        return std::nullopt;
    if (auto s = it->second.get<std::string>())
        return *s;
    return std::nullopt;
}
int32_t Int(const DefaultsValue::Dictionary& d, const char* key)
{
    auto it = d.find(key);
    if (it == d.end())
        return 0;
    if (auto i = it->second.get<int64_t>())
        return (*i >= INT32_MIN && *i <= INT32_MAX) ? int32_t(*i) : 0;
    return 0;
}
} // namespace

LoginLocation LoginLocation::fromDictionary(const DefaultsValue::Dictionary& dict)
{
    LoginLocation l;
    // An absent key replaces the member's default empty string with no value, so dictionaryForm()
    // leaves that key out again.
    l.locationPhone = Text(dict, "kLoginTelecommuterNumber");
    l.locationName = Text(dict, "kLoginTelecommuterNumberName");
    l.locationType = Int(dict, "kLoginTelecommuterNumberType");
    l.locationId = Int(dict, "kLoginTelecommuterNumberId");
    l.locationMode = 3;
    return l;
}

LocationUserDefaultsGateway::LocationUserDefaultsGateway(UserDefaults& defaults) : m_Defaults(defaults)
{
    for (const auto& element : defaults.arrayForKey(kLoginTelecommuterNumberList))
        if (auto dict = element.get<DefaultsValue::Dictionary>())
            m_Locations.push_back(LoginLocation::fromDictionary(*dict));
}

// One more than the highest id, and at least kStartingLoginLocationId: ids 1 and 4 give 5, an
// empty list gives 1. Gaps are not filled, but the id of a removed last location is given out
// again. An id of INT32_MAX is passed over, as adding one would overflow.
int32_t LocationUserDefaultsGateway::nextLocationId() const
{
    int32_t candidate = kStartingLoginLocationId;
    for (const auto& l : m_Locations)
        if (candidate <= l.locationId && l.locationId < INT32_MAX)
            candidate = l.locationId + 1;
    return candidate;
}

void LocationUserDefaultsGateway::create(LoginLocation& location)
{
    // The id is written into the caller's object as well, so the caller can find the new entry by
    // it later.
    location.locationId = nextLocationId();
    m_Locations.push_back(location);
}

void LocationUserDefaultsGateway::remove(const LoginLocation& location)
{
    auto it = std::find_if(m_Locations.begin(), m_Locations.end(),
                           [&](const LoginLocation& l) { return l.locationId == location.locationId; });
    // An unknown id returns before Save(), so nothing is written.
    if (it == m_Locations.end())
        return;
    m_Locations.erase(it);
    Save();
}

// A location with an unknown id is added under a new id, which only this copy receives; the caller
// does not learn it. One whose number is empty is dropped again by Save(), so updating a location
// to an empty number removes it.
void LocationUserDefaultsGateway::update(LoginLocation location)
{
    auto it = std::find_if(m_Locations.begin(), m_Locations.end(),
                           [&](const LoginLocation& l) { return l.locationId == location.locationId; });
    if (it != m_Locations.end())
        *it = std::move(location);
    else
        create(location);
    Save();
}

std::unique_ptr<LocationGatewayMemento> LocationUserDefaultsGateway::memento() const
{
    return std::make_unique<LocationGatewayMemento>(m_Locations);
}

// Replaces the whole list, so locations created since the snapshot was taken are lost, stored or
// not.
void LocationUserDefaultsGateway::setMemento(const LocationGatewayMemento& memento)
{
    m_Locations = memento.locations();
    Save();
}

// The pointer leads into m_Locations and holds only until the list is next changed. An empty
// number finds nothing, although a newly created location may have one.
const LoginLocation* LocationUserDefaultsGateway::findLocationByNumber(const std::string& number) const
{
    if (number.empty())
        return nullptr;
    for (const auto& l : m_Locations)
        if (l.locationPhone && *l.locationPhone == number)
            return &l;
    return nullptr;
}

const LoginLocation* LocationUserDefaultsGateway::findLocationById(int32_t id) const
{
    for (const auto& l : m_Locations)
        if (l.locationId == id)
            return &l;
    return nullptr;
}

void LocationUserDefaultsGateway::Save()
{
    // Locations without a number leave the live list too, not only what is written.
    m_Locations.erase(std::remove_if(m_Locations.begin(), m_Locations.end(),
                                     [](const LoginLocation& l) { return l.locationPhone.value_or("").empty(); }),
                      m_Locations.end());
    // The array is built anew from the remaining locations and replaces the stored one, which is
    // how a removed location leaves the defaults.
    DefaultsValue::Array stored;
    for (const auto& l : m_Locations)
        stored.emplace_back(l.dictionaryForm());
    m_Defaults.setObject(kLoginTelecommuterNumberList, std::move(stored));
    m_Defaults.synchronize();
}

} // namespace Client
