#pragma once
// The configuration records and the change event as the configuration manager uses them. They
// carry exactly the fields the manager reads and writes, until the message catalogue provides its
// own classes of the same shape.

#include <vector>

#include "core/StringW.h"
#include "message/BaseMessages.h"

namespace Config {

// One item of a configuration record: a parameter name (or alias) and its value as text.
class CStringParameter {
public:
    Utils::CStringW name;
    Utils::CStringW alias;
    Utils::CStringW value;

    bool operator==(const CStringParameter& other) const
    {
        return name == other.name && alias == other.alias && value == other.value;
    }
    bool operator!=(const CStringParameter& other) const { return !(*this == other); }
};

// What a data source delivers or receives: a version text and the items in order.
class CConfigData {
public:
    Utils::CStringW version;
    std::vector<CStringParameter> data;

    bool operator==(const CConfigData& other) const { return version == other.version && data == other.data; }
    bool operator!=(const CConfigData& other) const { return !(*this == other); }
};

// Broadcast on the configuration category when a group of settings changed: the category name
// and the id of the parameter for an immediate event, -1 for a batched or whole-group one.
class CConfigurationUpdatedEvent : public Msg::CBaseMessage {
public:
    static constexpr int kMessageType = 313;

    CConfigurationUpdatedEvent()
    {
        elementName = L"ConfigurationUpdatedEvent";
        messageType = kMessageType;
        messageCategory = Msg::ctCONFIG;
    }
    CConfigurationUpdatedEvent(const CConfigurationUpdatedEvent&) = default;
    CConfigurationUpdatedEvent* Clone() const override { return new CConfigurationUpdatedEvent(*this); }

    Utils::CStringW type;
    int param = -1;
};

} // namespace Config
