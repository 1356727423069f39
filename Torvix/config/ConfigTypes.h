#pragma once
// Types shared by the parameter table, the master table and the configuration manager.

// The configuration data sources, in precedence-table column order. The application's own writes
// pass 9 (kInternalWriteSource) and are recorded as eINTERNAL.
enum etDataSource {
    eDEFAULT = 0,
    eCONFIG_XML = 1,
    eUSB_DEVICE = 2,
    eDHCP = 3,
    eLLDP = 4,
    eSCRIPT = 5,
    eRDX = 6,
    eBACKUP = 7,
    eINTERNAL = 8
};

namespace Config {

constexpr int kDataSourceCount = 9;
constexpr int kInternalWriteSource = 9;

enum etAttributeType { eATTRIBUTE_NUMERIC = 0, eATTRIBUTE_STRING = 1 };

// What a changed value waits for before it takes effect.
// A fixed type: an action read from outside may be any number, which the table then refuses.
enum etRequiredAction : int {
    eREQUIRED_ACTION_NONE = 0,
    eREQUIRED_ACTION_TAKE_EFFECT = 1,
    eREQUIRED_ACTION_LOGOFF = 2,
    eREQUIRED_ACTION_REBOOT = 3
};

// Category bits of a parameter; kCategoryInternalOnly is added by the reader for parameters that
// only the table's default and the program itself may set.
enum etDataCategory {
    kCategoryDeviceSpecific = 0x80,
    kCategoryExtensionSpecific = 0x40,
    kCategoryUsageRestriction = 0x20,
    kCategoryUserPreference = 0x10,
    kCategoryAccount = 0x08,
    kCategorySystem = 0x04,
    kCategorySystemValueControl = 0x02,
    kCategoryOperatingState = 0x01,
    kCategoryInternalOnly = 0x100
};

// Log category of the configuration code ("CONFIG").
constexpr int kLogCategory = 10;

} // namespace Config

// Result codes of the configuration calls (the values the managers also put into responses).
enum eReturnCode {
    eRC_SUCCESS = 0,
    eRC_FAILED = 1,
    // A read or write of the source still runs; the caller may try again later.
    eRC_IN_PROGRESS = 2,
    eRC_METHOD_NOT_SUPPORTED = 4,
    eRC_NOT_FOUND = 7,
    eRC_NOT_SUPPORTED = 8,
    eRC_NOT_INITIALIZED = 9,
    eRC_PARAMETER_TYPE_MISMATCH = 10,
    eRC_INVALID_PERMISSION = 11,
    eRC_INVALID_ARGUMENT = 12,
    eRC_CONTACTS_DISABLED = 51,
    eRC_NO_SUCH_CONTACT = 54,
    // A contact source accepted a change and delivers it later; counts as success.
    eRC_ACCEPTED_FOR_LATER = 71,
    eRC_REMOTE_DATA_INTERFACE_DOWN = 5004,
    eRC_REMOTE_FUNCTION_NOT_SUPPORTED = 5005
};
