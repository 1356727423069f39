// The user profile (modes, devices, addresses) and the directory-server settings of the local
// data adaptor.
#include "adaptor/data/local/LocalDataAdaptor.h"

#include "adaptor/data/local/LocalDocuments.h"
#include "core/Logger.h"
#include "core/Markup.h"
#include "core/Serializable.h"
#include "config/ConfigSecrets.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"

namespace {

constexpr int kLogCategory = 28;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// The log formats use %ls, which takes a raw wide pointer: a string object cannot go through a
// variadic call. The pointer is good only while the string it came from lives, so it is used
// within the logging call itself.
const wchar_t* W(const Utils::CStringW& text) { return text.GetBuffer(); }

// Ids of addresses and devices are kept as text, while the numbers given out here are counted as
// int; this turns 12 into "12" so that later comparisons are plain string comparisons.
Utils::CStringW Decimal(int value)
{
    Utils::CStringW text;
    text.Format(L"%d", value);
    return text;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Files

template <class Record>
bool CLocalDataAdaptor::ReadListFile(etFile file, Utils::CArray<Record>& list)
{
    // ReadLocalFile applies the rules for damaged and unread files, so this switch sees three
    // outcomes: text to parse, no file yet, or a failure that leaves the list as it was.
    Utils::CStringW text;
    switch (ReadLocalFile(file, text)) {
    case eREAD_OK: {
        // Read into a copy and put it in place under the lock, so no caller sees a half-read list.
        Utils::CSyncAutoLock guard(m_Lock);
        Utils::CArray<Record> read;
        // The copy starts from the current list because Deserialize writes over entries by
        // position. A text that does not parse changes nothing in the copy, and copying it back
        // then leaves the list with the content it had.
        LocalData::CopyList(read, list);
        Deserialize(text, read);
        LocalData::CopyList(list, read);
        return true;
    }
    // On a first run there is nothing to read: a new file is created and the list in memory keeps
    // its content. The call succeeds if the file could be made.
    case eREAD_MISSING: return CreateEmpty(PathOf(file));
    default: return false;
    }
}

// Turns the list into text and replaces its file under one hold of m_Lock, so the file cannot mix
// two states of the list. Callers such as AddUserMode already hold m_Lock when they come here, so
// the lock has to stay re-entrant for one thread; with a plain mutex they would hang.
template <class Record>
bool CLocalDataAdaptor::WriteListFile(etFile file, Utils::CArray<Record>& list)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Tested before the list is serialized: after a failed read the list in memory is not the
    // file's, and writing it would replace content that was not loaded.
    if (!MayWrite(file))
        return false;
    Utils::CStringW text;
    // The record type picks the Serialize overload, and with it the names of the root and item
    // elements; file picks the path. The two have to match, which the WriteFile overloads below
    // see to.
    Serialize(list, text);
    return WriteWholeFile(PathOf(file), text);
}

bool CLocalDataAdaptor::ReadFile(Utils::CArray<Msg::CUserMode>& modes) { return ReadListFile(eFILE_PROFILE, modes); }

bool CLocalDataAdaptor::ReadFile(Utils::CArray<Msg::CUserAddress>& addresses)
{
    return ReadListFile(eFILE_ADDRESSES, addresses);
}

bool CLocalDataAdaptor::WriteFile(Utils::CArray<Msg::CUserMode>& modes) { return WriteListFile(eFILE_PROFILE, modes); }

bool CLocalDataAdaptor::WriteFile(Utils::CArray<Msg::CUserAddress>& addresses)
{
    return WriteListFile(eFILE_ADDRESSES, addresses);
}

// The element names are part of the stored format. Reading goes by position below the root and
// does not test the names, but other readers of the file may see them.
void CLocalDataAdaptor::Serialize(const Utils::CArray<Msg::CUserMode>& modes, Utils::CStringW& text)
{
    LocalData::WriteList(modes, L"UserModelist", L"UserMode", text);
}

void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CUserMode>& modes)
{
    // The devices are emptied before an entry is read over. Otherwise a mode with two devices,
    // read a second time in one run, could end up with four.
    LocalData::ReadList(text, modes, [](Msg::CUserMode& mode) { mode.devices.RemoveAll(); });
}

void CLocalDataAdaptor::Serialize(const Utils::CArray<Msg::CUserAddress>& addresses, Utils::CStringW& text)
{
    LocalData::WriteList(addresses, L"UserAddresslist", L"UserAddress", text);
}

void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CUserAddress>& addresses)
{
    // The clearing step is empty because no list nested in an address has to be emptied before it
    // is read over.
    LocalData::ReadList(text, addresses, [](Msg::CUserAddress&) {});
}

// Reads into one device, not a list: the children of the root go into the same object one after
// another. A text that does not parse, or has no root to enter, leaves the device untouched.
void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Msg::CUserDevice& device)
{
    XML::CMarkup document;
    if (!document.SetDoc(text) || !document.FindElem() || !document.IntoElem())
        return;
    while (document.FindElem()) {
        document.IntoElem();
        device.DeserializeProperties(document);
        document.OutOfElem();
    }
    document.OutOfElem();
}

// ---------------------------------------------------------------------------------------------
// Id allocation

int CLocalDataAdaptor::GetNextAddressID()
{
    // Taken again by callers that hold it already, such as AddUserAddress, so that the number
    // found free is still free when the address is put in the list.
    Utils::CSyncAutoLock guard(m_Lock);
    // After a bump the scan starts over, since an entry already passed may hold the new number.
    // With ids "2" and "1" and the counter at 1, the second entry raises it to 2, the new scan
    // meets "2" and raises it to 3, and 3 is returned. A single pass would have given out 2 twice.
    for (bool again = true; again;) {
        again = false;
        for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
            if (m_UserAddresses[i].id.ToInt() == m_NextAddressId) {
                ++m_NextAddressId;
                again = true;
                break;
            }
    }
    // The counter moves past the number it returns, so two calls in a row give different ids even
    // if the first has not been stored yet.
    return m_NextAddressId++;
}

// Same search as for addresses, over the modes and with its own counter, which starts at 5. With
// modes "5" and "6" present the first call returns 7 and leaves the counter at 8.
int CLocalDataAdaptor::GetNextModeID()
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (bool again = true; again;) {
        again = false;
        for (unsigned int i = 0; i < m_UserModes.GetSize(); ++i)
            if (m_UserModes[i].id.ToInt() == m_NextModeId) {
                ++m_NextModeId;
                again = true;
                break;
            }
    }
    return m_NextModeId++;
}

// ---------------------------------------------------------------------------------------------
// Modes

eReturnCode CLocalDataAdaptor::NewUserModeList(Utils::CArray<Msg::CUserMode>& modes)
{
    // Takes the same path as a list pushed by the portal source: the stored modes are replaced
    // whole, the profile file becomes writable again after a failed read, and an event is posted
    // once the file is written.
    UserModeListEvent(modes);
    return eRC_SUCCESS;
}

// The start and count arguments are not used; the caller gets the whole list.
eReturnCode CLocalDataAdaptor::GetUserModes(Utils::CArray<Msg::CUserMode>& modes, int, int)
{
    return GetAllUserModes(modes);
}

eReturnCode CLocalDataAdaptor::GetAllUserModes(Utils::CArray<Msg::CUserMode>& modes)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // The caller's array is emptied first and then filled, so nothing it held before is left. With
    // no modes loaded the result is an empty array and still a success.
    LocalData::CopyList(modes, m_UserModes);
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::GetUserModeById(Utils::CStringW modeId, Msg::CUserMode& mode)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // An empty list is logged on its own, to tell a profile that was not loaded from an unknown
    // id. The code then runs on: the loop finds nothing and the call fails, with the caller's mode
    // unchanged.
    if (m_UserModes.IsEmpty())
        Log().Error(kLogCategory, L"GetUserModeById: m_UserModes is not populated\n");
    for (unsigned int i = 0; i < m_UserModes.GetSize(); ++i)
        if (m_UserModes[i].id == modeId) {
            mode = m_UserModes[i];
            return eRC_SUCCESS;
        }
    Log().Error(kLogCategory, L"GetUserModeById: return FAILED\n");
    return eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::AddUserMode(Msg::CUserMode& mode)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // The mode is stored with the id it comes with; none is assigned here, and an id already in
    // the list is not looked for. The list in memory is changed before the write, so a failure
    // code tells about the file and does not mean that the mode was taken out again. The other
    // changing methods work in the same order.
    m_UserModes.Add(mode);
    return WriteFile(m_UserModes) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::UpdateUserMode(Msg::CUserMode& mode)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool found = false;
    for (unsigned int i = 0; i < m_UserModes.GetSize(); ++i)
        if (m_UserModes[i].id == mode.id) {
            // Only label and note are taken over. The devices, the active flag and the rest of the
            // stored mode stay, so a caller may pass a mode that has just its id and these two
            // fields filled in.
            m_UserModes[i].label = mode.label;
            m_UserModes[i].note = mode.note;
            found = true;
        }
    if (!found) {
        Log().Error(kLogCategory, L"UpdateUserMode: failed to find sModeId (%ls)!\n", W(mode.id));
        return eRC_FAILED;
    }
    return WriteFile(m_UserModes) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::ActivateUserMode(Utils::CStringW modeId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool found = false;
    for (unsigned int i = 0; i < m_UserModes.GetSize(); ++i) {
        // One pass switches the old mode off and the new one on, because the flag is set from the
        // comparison for each entry. With modes 1 (active), 2 and 3, activating "3" gives false,
        // false, true.
        m_UserModes[i].active = m_UserModes[i].id == modeId;
        found = found || m_UserModes[i].active;
    }
    if (!found) {
        Log().Error(kLogCategory, L"ActivateUserMode: failed to find sModeId (%ls)!\n", W(modeId));
        return eRC_FAILED;
    }
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"ActivateUserMode: failed to write activated mode to userprofile.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Addresses

eReturnCode CLocalDataAdaptor::GetUserAddresses(Utils::CArray<Msg::CUserAddress>& addresses, int, int)
{
    return GetAllUserAddresses(addresses);
}

eReturnCode CLocalDataAdaptor::GetAllUserAddresses(Utils::CArray<Msg::CUserAddress>& addresses)
{
    Utils::CSyncAutoLock guard(m_Lock);
    LocalData::CopyList(addresses, m_UserAddresses);
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::GetUserAddressById(Utils::CStringW addressId, Msg::CUserAddress& address)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Also used by ConfigureDeviceForUserMode while it holds m_Lock. On failure the caller's
    // address is left as it was.
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].id == addressId) {
            address = m_UserAddresses[i];
            return eRC_SUCCESS;
        }
    Log().Error(kLogCategory, L"GetUserAddressById: failed to find address id (%ls) in local data\n", W(addressId));
    return eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::AddUserAddress(Msg::CUserAddress& address)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // An id is assigned only if the caller gave none, and it is set in the caller's own object,
    // which is how the caller learns it.
    if (address.id.IsEmpty())
        address.id = Decimal(GetNextAddressID());
    bool replaced = false;
    // The address text decides what counts as the same address here, not the id. Adding a text
    // already in the list replaces that record, id included, and so the list does not get the same
    // text twice through this method.
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].addressString == address.addressString) {
            m_UserAddresses.SetAt(address, i);
            replaced = true;
            break;
        }
    if (!replaced)
        m_UserAddresses.Add(address);
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"AddUserAddress: failed to write new user address list to addresses.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::UpdateUserAddress(Msg::CUserAddress& address)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool replaced = false;
    // Here the id is the key, so the address text itself can be changed. An id not in the list is
    // no error: the address is added instead.
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].id == address.id) {
            m_UserAddresses.SetAt(address, i);
            replaced = true;
            break;
        }
    if (!replaced)
        m_UserAddresses.Add(address);
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"UpdateUserAddress: failed to write new user address list to addresses.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::RemoveUserAddress(Utils::CStringW addressId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Removes the first address with this id from the address list only. Devices keep their own
    // address lists, which RemoveUserAddressFromAllDevices cleans. An unknown id still leads to a
    // write and to success, so removing twice does no harm.
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].id == addressId) {
            m_UserAddresses.RemoveAt(i);
            break;
        }
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"RemoveUserAddress: failed to write new user address list to addresses.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::RemoveAllUserAddresses()
{
    Utils::CSyncAutoLock guard(m_Lock);
    // The whole list replaced: an unreadable file's list is not written from.
    m_bUnread[eFILE_ADDRESSES] = false;
    // The unread mark has to be cleared before the write below, since MayWrite would refuse it
    // otherwise. That makes this call a way to start afresh after an addresses file that could not
    // be read.
    m_UserAddresses.RemoveAll();
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory,
                    L"RemoveAllUserAddresses: failed to write new user address list to addresses.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// Devices

eReturnCode CLocalDataAdaptor::RemoveUserAddressFromAllDevices(Utils::CStringW addressId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool found = false;
    for (unsigned int m = 0; m < m_UserModes.GetSize(); ++m) {
        Msg::CUserMode& mode = m_UserModes[m];
        for (unsigned int d = 0; d < mode.devices.GetSize(); ++d) {
            Msg::CUserDevice& device = mode.devices[d];
            // The index moves on only when nothing was removed, because RemoveAt brings the next
            // address to the same position. With ids 7, 7, 3 and 7 to be removed, position 0 is
            // tested three times and 3 is left; an index that moved on each time would skip the
            // second 7.
            for (unsigned int a = 0; a < device.addresses.GetSize();) {
                if (device.addresses[a].id == addressId) {
                    device.addresses.RemoveAt(a);
                    found = true;
                } else {
                    ++a;
                }
            }
        }
    }
    // Finding nothing is logged but does not fail the call: the state asked for already holds. The
    // result depends on the write alone.
    if (!found)
        Log().Error(kLogCategory,
                    L"RemoveUserAddressFromAllDevices: failed to find this address assigned to any devices!\n");
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"RemoveUserAddressFromAllDevices: failed to write userprofile.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::AddUserAddressToDevice(Utils::CStringW addressId, Utils::CStringW deviceId)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // The address is looked up before a device is touched, so an unknown address id ends the call
    // with the modes unchanged.
    Msg::CUserAddress address;
    bool known = false;
    for (unsigned int i = 0; i < m_UserAddresses.GetSize() && !known; ++i)
        if (m_UserAddresses[i].id == addressId) {
            address = m_UserAddresses[i];
            known = true;
        }
    if (!known) {
        Log().Error(kLogCategory, L"AddUserAddressToDevice: failed to find address id (%ls) in local data\n",
                    W(addressId));
        return eRC_FAILED;
    }
    bool found = false;
    for (unsigned int m = 0; m < m_UserModes.GetSize(); ++m) {
        Msg::CUserMode& mode = m_UserModes[m];
        for (unsigned int d = 0; d < mode.devices.GetSize(); ++d)
            if (mode.devices[d].id == deviceId) {
                mode.devices[d].addresses.Add(address);
                found = true;
                // This leaves the device loop only. The search goes on through the other modes, so
                // at most one device in a mode gets the address, but more than one mode can be
                // changed by the same call.
                break;
            }
    }
    // Nothing was changed in this case, so the file is not written.
    if (!found) {
        Log().Error(kLogCategory, L"AddUserAddressToDevice: failed to find device id (%ls) in local data\n",
                    W(deviceId));
        return eRC_FAILED;
    }
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"AddUserAddressToDevice: failed to write updated device to userprofile.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

// Adds the device to the first mode with this id. It starts without addresses;
// AddUserAddressToDevice can give it some afterwards.
eReturnCode CLocalDataAdaptor::AddDeviceForUserMode(Utils::CStringW modeId, Utils::CStringW description,
                                                    Utils::CStringW label, Utils::CStringW type,
                                                    Utils::CStringW state)
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (unsigned int m = 0; m < m_UserModes.GetSize(); ++m) {
        Msg::CUserMode& mode = m_UserModes[m];
        if (mode.id != modeId)
            continue;
        Msg::CUserDevice device;
        // Device ids are counted within the mode: the first device of a mode without devices gets
        // "1", and a mode with two gives the next one "3". The same id can therefore occur in
        // several modes and does not identify a device without its mode.
        device.id = Decimal(static_cast<int>(mode.devices.GetSize()) + 1);
        device.description = description;
        device.label = label;
        device.type = type;
        device.state = state;
        mode.devices.Add(device);
        if (!WriteFile(m_UserModes)) {
            Log().Error(kLogCategory, L"AddDeviceForUserMode: failed to write updated mode to userprofile.xml!\n");
            return eRC_FAILED;
        }
        return eRC_SUCCESS;
    }
    Log().Error(kLogCategory, L"AddDeviceForUserMode: failed to find mode id (%ls) in local data\n", W(modeId));
    return eRC_FAILED;
}

// Searches the address lists inside the devices, not m_UserAddresses. Matches are appended to what
// the caller's array already holds, so a caller who wants only the new results has to pass an
// empty one.
eReturnCode CLocalDataAdaptor::GetDevicesForUserAddress(Utils::CStringW addressId,
                                                        Utils::CArray<Msg::CUserDevice>& devices)
{
    Utils::CSyncAutoLock guard(m_Lock);
    bool found = false;
    for (unsigned int m = 0; m < m_UserModes.GetSize(); ++m) {
        const Msg::CUserMode& mode = m_UserModes[m];
        for (unsigned int d = 0; d < mode.devices.GetSize(); ++d) {
            const Msg::CUserDevice& device = mode.devices[d];
            for (unsigned int a = 0; a < device.addresses.GetSize(); ++a)
                if (device.addresses[a].id == addressId) {
                    // Added once for each matching address entry, so a device that lists the
                    // address twice appears twice.
                    devices.Add(device);
                    found = true;
                }
        }
    }
    Log().Debug(kLogCategory, L"GetDevicesForUserAddress: User address found: %ls.\n", found ? L"yes" : L"no");
    // Success also when no device has the address; the caller tells from the array.
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::GetDeviceByTypeForUserMode(Utils::CStringW type, Utils::CStringW modeId,
                                                          Msg::CUserDevice& device)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_UserModes.IsEmpty())
        Log().Error(kLogCategory, L"GetDeviceByTypeForUserMode: m_UserModes is not populated\n");
    // The first device of the type in the mode wins. If the mode has none the search runs on to
    // the end of the list and the call fails, with the caller's device unchanged.
    for (unsigned int m = 0; m < m_UserModes.GetSize(); ++m) {
        const Msg::CUserMode& mode = m_UserModes[m];
        if (mode.id != modeId)
            continue;
        for (unsigned int d = 0; d < mode.devices.GetSize(); ++d)
            if (mode.devices[d].type == type) {
                device = mode.devices[d];
                return eRC_SUCCESS;
            }
    }
    Log().Error(kLogCategory, L"GetDeviceByTypeForUserMode: return FAILED \n");
    return eRC_FAILED;
}

// Sets the state and the address of the mode's device of type "t", creating that device if the
// mode has none. The mode, the address and their combination are checked before the first change,
// so a refused call leaves the profile as it was.
eReturnCode CLocalDataAdaptor::ConfigureDeviceForUserMode(Utils::CStringW addressId, Utils::CStringW modeId,
                                                          Utils::CStringW state)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Pointers into the lists are kept from here to the write. They hold because m_Lock stays
    // taken and nothing is added to or removed from m_UserModes meanwhile; a device is added only
    // on the branch where telephony is null.
    Msg::CUserMode* mode = nullptr;
    for (unsigned int m = 0; m < m_UserModes.GetSize() && mode == nullptr; ++m)
        if (m_UserModes[m].id == modeId)
            mode = &m_UserModes[m];
    if (mode == nullptr) {
        Log().Error(kLogCategory, L"AddTelephonyDeviceAddressForUserMode: failed to find mode id (%ls) in local data\n",
                    W(modeId));
        return eRC_FAILED;
    }
    Msg::CUserDevice* telephony = nullptr;
    for (unsigned int d = 0; d < mode->devices.GetSize() && telephony == nullptr; ++d)
        if (mode->devices[d].type == L"t")
            telephony = &mode->devices[d];
    // The "t" here is a state, not the device type "t" tested above. This state needs an address;
    // other states may come without one.
    if (addressId.IsEmpty() && state == L"t") {
        Log().Error(kLogCategory,
                    L"AddTelephonyDeviceAddressForUserMode: addressId was not specified for a telecommuter device\n");
        return eRC_FAILED;
    }
    Msg::CUserAddress address;
    // An empty address id skips the lookup, so it means "no address" and not "unknown address".
    // The lookup takes m_Lock a second time on this thread.
    if (!addressId.IsEmpty() && GetUserAddressById(addressId, address) != eRC_SUCCESS) {
        Log().Error(kLogCategory,
                    L"AddTelephonyDeviceAddressForUserMode: failed to find address id (%ls) in local data\n",
                    W(addressId));
        return eRC_FAILED;
    }
    if (telephony != nullptr) {
        // An existing device is set up anew: label and description are blanked and the old
        // addresses dropped, while its id and type stay. With an empty address id it ends up with
        // no address at all.
        telephony->label = L"";
        telephony->description = L"";
        telephony->state = state;
        telephony->addresses.RemoveAll();
        if (!addressId.IsEmpty())
            telephony->addresses.Add(address);
    } else {
        Msg::CUserDevice device;
        // Numbered as in AddDeviceForUserMode: the count of the mode's devices plus one.
        device.id = Decimal(static_cast<int>(mode->devices.GetSize()) + 1);
        device.type = L"t";
        device.state = state;
        if (!addressId.IsEmpty())
            device.addresses.Add(address);
        mode->devices.Add(device);
    }
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"ConfigureDeviceForUserMode: failed to write userprofile.xml!\n");
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

// ---------------------------------------------------------------------------------------------
// What a portal source of user modes pushes

void CLocalDataAdaptor::PostEvent(Msg::CBaseMessage& event) { CCoreMsgManager::Instance()->PutMessage(&event, 0); }

void CLocalDataAdaptor::UserModeListEvent(Utils::CArray<Msg::CUserMode>& modes)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserModeListEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    // The whole list replaced: an unreadable file's list is not written from.
    m_bUnread[eFILE_PROFILE] = false;
    // Copied entry by entry, so that only one list's own lock is held at a time. The mark above is
    // cleared first, or the write that follows would be refused.
    LocalData::CopyList(m_UserModes, modes);
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"UserModeListEvent: failed to write new user mode list to userprofile.xml!\n");
        return;
    }
    // Reached only after the file was written, so listeners do not hear of a list that was not
    // stored. m_Lock is still held while the event is posted, as in the other event methods here.
    Msg::CUserModeListEvent event;
    LocalData::CopyList(event.userModes, modes);
    PostEvent(event);
}

void CLocalDataAdaptor::UserModeUpdatedEvent(Msg::CUserMode& mode)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserModeUpdatedEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    // A pushed mode is matched by its type and its builtin flag, not by its id, and replaces the
    // stored record whole, id and devices included. UpdateUserMode differs on both points. A mode
    // without a match is not added.
    for (unsigned int i = 0; i < m_UserModes.GetSize(); ++i)
        if (m_UserModes[i].modeType == mode.modeType && m_UserModes[i].builtin == mode.builtin) {
            m_UserModes.SetAt(mode, i);
            break;
        }
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"UserModeUpdatedEvent: failed to write new user mode list to userprofile.xml!\n");
        return;
    }
    Msg::CUserModeUpdatedEvent event;
    event.userMode = mode;
    PostEvent(event);
}

void CLocalDataAdaptor::UserModeActivatedEvent(Msg::CUserMode&)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserModeActivatedEvent\n");
}

void CLocalDataAdaptor::UserAddressListEvent(Msg::CUserAddress& address)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserAddressListEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    // One address comes in and is merged by id: replaced if known, added if not. Entries already
    // in the list that the source does not mention stay.
    bool replaced = false;
    for (unsigned int i = 0; i < m_UserAddresses.GetSize() && !replaced; ++i)
        if (m_UserAddresses[i].id == address.id) {
            m_UserAddresses.SetAt(address, i);
            replaced = true;
        }
    if (!replaced)
        m_UserAddresses.Add(address);
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"UserAddressListEvent: failed to write new user address list to addresses.xml!\n");
        return;
    }
    Msg::CUserAddressListEvent event;
    // The event carries the whole list after the merge, not just the address that came in.
    LocalData::CopyList(event.userAddresses, m_UserAddresses);
    PostEvent(event);
}

void CLocalDataAdaptor::UserAddressAddedEvent(Msg::CUserAddress& address)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserAddressAddedEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    // Appended with the id the source gave it. Unlike AddUserAddress, this neither assigns an id
    // nor looks for the same address text.
    m_UserAddresses.Add(address);
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"UserAddressAddedEvent: failed to write new user address list to addresses.xml!\n");
        return;
    }
    Msg::CUserAddressAddedEvent event;
    event.userAddress = address;
    PostEvent(event);
}

void CLocalDataAdaptor::UserAddressUpdatedEvent(Msg::CUserAddress& address)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserAddressUpdatedEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    // Replaces by id and, unlike UpdateUserAddress, does not add an address it does not know. The
    // file is written and the event posted in either case.
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].id == address.id) {
            m_UserAddresses.SetAt(address, i);
            break;
        }
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory,
                    L"UserAddressUpdatedEvent: failed to write new user address list to addresses.xml!\n");
        return;
    }
    Msg::CUserAddressUpdatedEvent event;
    event.userAddress = address;
    PostEvent(event);
}

void CLocalDataAdaptor::UserAddressDeletedEvent(Msg::CUserAddress& address)
{
    Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: UserAddressDeletedEvent\n");
    Utils::CSyncAutoLock guard(m_Lock);
    for (unsigned int i = 0; i < m_UserAddresses.GetSize(); ++i)
        if (m_UserAddresses[i].id == address.id) {
            m_UserAddresses.RemoveAt(i);
            break;
        }
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory,
                    L"UserAddressDeletedEvent: failed to write new user address list to addresses.xml!\n");
        return;
    }
    Msg::CUserAddressDeletedEvent event;
    // Listeners get the id only, since the record itself has left the list.
    event.userAddressId = address.id;
    PostEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Directory-server settings

bool CLocalDataAdaptor::ReadDirServerFile()
{
    // A missing file ends here with false, and unlike the mode and address lists no empty file is
    // made for it. The settings in memory stay as they were.
    Utils::CStringW text;
    if (ReadLocalFile(eFILE_DIRSERVERS, text) != eREAD_OK)
        return false;
    // Read into a new record and swap it in under the lock: a request during the read sees the
    // old list or the new one, never half of one.
    Msg::CSearchDirectorySettings read;
    // Has to start as false: DeserializeDirServers sets it on finding an earlier form but does not
    // reset it.
    bool legacy = false;
    DeserializeDirServers(text, read, &legacy);
    // The list and the current index are replaced under one hold of the lock, because the index is
    // a position in that list and would point to another server next to the old one.
    Utils::CSyncAutoLock guard(m_Lock);
    LocalData::CopyList(m_DirServerSettings.searchDirectories, read.searchDirectories);
    m_DirServerSettings.currentSearchServerIndex = read.currentSearchServerIndex;
    // A password still in the earlier scrambled form is stored sealed at once.
    if (legacy && !WriteFile(m_DirServerSettings))
        Log().Error(kLogCategory, L"ReadDirServerFile: the passwords could not be stored sealed\n");
    return true;
}

void CLocalDataAdaptor::Serialize(const Msg::CSearchDirectorySettings& settings, Utils::CStringW& text)
{
    // Works on a copy because sealing changes the password in place. The settings in memory keep
    // their readable passwords for later requests, and only the text for the file carries the
    // sealed ones.
    Msg::CSearchDirectorySettings stored;
    LocalData::CopyList(stored.searchDirectories, settings.searchDirectories);
    stored.currentSearchServerIndex = settings.currentSearchServerIndex;
    for (unsigned int i = 0; i < stored.searchDirectories.GetSize(); ++i)
        if (!Config::CConfigurationManager::EncryptString(stored.searchDirectories[i].userPassword)) {
            // Never in clear: without a usable key the password is not stored.
            Log().Error(kLogCategory, L"Directory server %d: the password could not be sealed; not stored.\n",
                        stored.searchDirectories[i].id);
            stored.searchDirectories[i].userPassword.Empty();
        }
    XML::CMarkup document;
    document.AddElem(L"SearchDirectorySettings");
    document.AddAttrib(L"xmlns", Utils::CSerializable::kEndpointApiNamespace);
    document.IntoElem();
    stored.SerializeProperties(document);
    document.OutOfElem();
    text = document.GetDoc();
}

void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Msg::CSearchDirectorySettings& settings)
{
    // The null pointer means that the caller does not want to know whether a password was in the
    // earlier form; nothing is written back on this path.
    DeserializeDirServers(text, settings, nullptr);
}

void CLocalDataAdaptor::DeserializeDirServers(const Utils::CStringW& text, Msg::CSearchDirectorySettings& settings,
                                              bool* legacy)
{
    // Servers are appended to the given settings, while the index is overwritten with the file's
    // own. The index fits only if the settings start empty: with two servers already present, a
    // stored index of 0 would point to the first of those and not to the first one read.
    // ReadDirServerFile passes a new record for this reason.
    XML::CMarkup document;
    if (!document.SetDoc(text) || !document.FindElem() || !document.IntoElem())
        return;
    Msg::CSearchDirectorySettings read;
    read.DeserializeProperties(document);
    document.OutOfElem();
    for (unsigned int i = 0; i < read.searchDirectories.GetSize(); ++i) {
        bool scrambled = false;
        if (!Config::OpenSecureValue(read.searchDirectories[i].userPassword, &scrambled)) {
            Log().Error(kLogCategory, L"Directory server %d: the stored password does not open with this "
                                      L"installation's key; it must be entered again.\n",
                        read.searchDirectories[i].id);
            // The server is kept without its password, so the user has to enter only that again
            // and not the name, address and search root.
            read.searchDirectories[i].userPassword.Empty();
        }
        // An empty password, or one just emptied above, gives no reason to rewrite the file, since
        // there is nothing to seal.
        if (scrambled && legacy != nullptr && !read.searchDirectories[i].userPassword.IsEmpty())
            *legacy = true;
        settings.searchDirectories.Add(read.searchDirectories[i]);
    }
    settings.currentSearchServerIndex = read.currentSearchServerIndex;
}

// Takes no lock itself, unlike the writer of the mode and address lists. The callers that pass
// m_DirServerSettings hold m_Lock, so the list cannot change while it is serialized.
bool CLocalDataAdaptor::WriteFile(const Msg::CSearchDirectorySettings& settings)
{
    if (!MayWrite(eFILE_DIRSERVERS))
        return false;
    Utils::CStringW text;
    Serialize(settings, text);
    return WriteWholeFile(DirServerFilePath(), text);
}

// The id passed in selects the server: a negative one asks for the current server, any other for
// the server with that id. An empty list gives eRC_NOT_FOUND, while a server that is not there in
// a filled list gives eRC_FAILED.
eReturnCode CLocalDataAdaptor::GetDirServerSettings(Msg::CSearchDirectory& directory)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CArray<Msg::CSearchDirectory>& list = m_DirServerSettings.searchDirectories;
    if (list.IsEmpty()) {
        Log().Debug(kLogCategory, L"No LDAP directory configured.\n");
        return eRC_NOT_FOUND;
    }
    const int current = m_DirServerSettings.currentSearchServerIndex;
    if (directory.id < 0) {
        // The index is read from the file, so it is checked against the list before use. With two
        // servers, 0 and 1 pass; 2 or -1 falls through to the failure below.
        if (current >= 0 && static_cast<unsigned int>(current) < list.GetSize()) {
            directory = list[static_cast<unsigned int>(current)];
            return eRC_SUCCESS;
        }
    } else {
        for (unsigned int i = 0; i < list.GetSize(); ++i)
            if (list[i].id == directory.id) {
                directory = list[i];
                return eRC_SUCCESS;
            }
    }
    Log().Error(kLogCategory, L"GetDirServerSettings: failed to retrieve LDAP directory information.\n");
    return eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings)
{
    Utils::CSyncAutoLock guard(m_Lock);
    // With no servers the caller's settings are left as they were, not emptied.
    if (m_DirServerSettings.searchDirectories.IsEmpty())
        return eRC_NOT_FOUND;
    LocalData::CopyList(settings.searchDirectories, m_DirServerSettings.searchDirectories);
    settings.currentSearchServerIndex = m_DirServerSettings.currentSearchServerIndex;
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::AddDirServerSettings(Msg::CSearchDirectory& directory)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CArray<Msg::CSearchDirectory>& list = m_DirServerSettings.searchDirectories;
    // The new id is one above the highest present: for ids 0, 3, 1 it goes from 0 to 1, then to 4,
    // and stays 4. The first server gets 0. Ids given out here are thus not negative, which leaves
    // negative values free to mean the current server. Deleting the highest one frees its number
    // for the next.
    int id = 0;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (list[i].id >= id)
            id = list[i].id + 1;
    // An id set by the caller is overwritten, and the caller can read the new one from the same
    // object.
    directory.id = id;
    list.Add(directory);
    // The server just added becomes the current one: as the third entry it gets index 2.
    m_DirServerSettings.currentSearchServerIndex = static_cast<int>(list.GetSize()) - 1;
    return WriteFile(m_DirServerSettings) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::UpdateDirServerSettings(Msg::CSearchDirectory& directory)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CArray<Msg::CSearchDirectory>& list = m_DirServerSettings.searchDirectories;
    if (directory.id >= 0)
        for (unsigned int i = 0; i < list.GetSize(); ++i)
            if (list[i].id == directory.id) {
                list.SetAt(directory, i);
                // Changing a server also makes it the current one. The index is the position in
                // the list, which can differ from the id: after a deletion the server with id 3
                // may sit at position 1.
                m_DirServerSettings.currentSearchServerIndex = static_cast<int>(i);
                return WriteFile(m_DirServerSettings) ? eRC_SUCCESS : eRC_FAILED;
            }
    Log().DebugH(kLogCategory, L"ChangeDirServerSettings not found. So add a new one\n");
    // Reached for a negative or unknown id. The server is then stored under a new id: with servers
    // 0 and 1, an update for id 9 is stored as 2. m_Lock is taken again inside.
    return AddDirServerSettings(directory);
}

eReturnCode CLocalDataAdaptor::DeleteDirServerSettings(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (id < 0) {
        Log().Error(kLogCategory, L"DeleteDirServerSettings: nId=%d\n", id);
        return eRC_NOT_FOUND;
    }
    Utils::CArray<Msg::CSearchDirectory>& list = m_DirServerSettings.searchDirectories;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        if (list[i].id == id) {
            list.RemoveAt(i);
            // The first server becomes current whichever one was deleted, since positions after it
            // have shifted. After the last deletion 0 points to nothing, which is why the getters
            // test for an empty list first.
            m_DirServerSettings.currentSearchServerIndex = 0;
            return WriteFile(m_DirServerSettings) ? eRC_SUCCESS : eRC_FAILED;
        }
    Log().Error(kLogCategory, L"DeleteDirServerSettings: nId: %d\n", id);
    // An unknown id leaves the list, the current index and the file unchanged.
    return eRC_NOT_FOUND;
}

bool CLocalDataAdaptor::tempDir()
{
    Msg::CSearchDirectorySettings sample;
    sample.currentSearchServerIndex = 0;
    Msg::CSearchDirectory server;
    server.name = L"Company directory";
    server.address = L"ldap.example.com";
    server.searchRoot = L"dc=example,dc=com";
    // The standard port of LDAP.
    server.port = 389;
    server.searchTimeout = 100;
    server.maxEntriesReturned = 100;
    server.bindOption = Msg::eLDAP_BIND_OPTIONS_SIMPLE;
    server.hasBindOption = true;
    server.type = Msg::eDIRECTORY_TYPE_ACTIVEDIRECTORY;
    server.hasType = true;
    sample.searchDirectories.Add(server);
    // Goes through the same write as the real settings, so it replaces the content of the settings
    // file and is refused while that file's last read failed. As m_DirServerSettings is not
    // touched, the next add, update or delete writes the list in memory over the sample.
    return WriteFile(sample);
}
