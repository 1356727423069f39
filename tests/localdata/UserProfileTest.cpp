// The user profile: modes with their devices, the user's addresses, and their files.
#include "LocalDataTestSupport.h"
#include "core/TextConversion.h"
#include "bus/MessageListener.h"
#include "message/catalogue/Settings.h"

#include <thread>

using namespace LocalDataTest;

namespace {

// Builds an address with only the id and the address string set. An empty id suits AddUserAddress,
// which writes the id it picks back into its argument; UpdateUserAddress keeps the id given here.
Msg::CUserAddress Address(const wchar_t* id, const wchar_t* text)
{
    Msg::CUserAddress a;
    a.id = id;
    a.addressString = text;
    return a;
}

// Returns the labels of the active modes in list order. A list rather than a single label lets a
// test tell apart no active mode, one, and several.
std::vector<std::wstring> ActiveLabels(CLocalDataAdaptor& adaptor)
{
    Utils::CArray<Msg::CUserMode> modes;
    adaptor.GetAllUserModes(modes);
    std::vector<std::wstring> out;
    for (unsigned int i = 0; i < modes.GetSize(); ++i)
        if (modes[i].active)
            out.push_back(W(modes[i].label));
    return out;
}

// Runs one complete configuration read and returns when the observer has been told of it. The
// observer lives on this stack frame, so it is unregistered before the function ends. The return
// type is void because the ASSERT macros need that.
void ReadConfiguration(CLocalDataAdaptor& adaptor)
{
    CObserver observer;
    adaptor.RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor.StartConfigDataRead(), eRC_SUCCESS);
    ASSERT_TRUE(observer.WaitReads(1));
    adaptor.UnregisterConfigDataObserver(&observer);
}

} // namespace

// Each case starts in an empty folder with office mode active. The old mode is switched off even
// when the id is not found: activating "9" returns eRC_FAILED, leaves no mode active and writes no
// file, while "3" leaves just mobile mode active and writes the profile.
TEST(LocalUserProfile, ModeActivation)
{
    struct Case {
        const wchar_t* id;
        eReturnCode result;
        std::vector<std::wstring> active;
        bool rewritten;
    } cases[] = {
        {L"3", eRC_SUCCESS, {L"mobile mode"}, true},
        {L"1", eRC_SUCCESS, {L"home mode"}, true},
        {L"9", eRC_FAILED, {}, false},
        {L"", eRC_FAILED, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id, c.id + wcslen(c.id)));
        CTempFolder folder;
        CLocalDataAdaptor adaptor(folder.Path());
        // With no profile file in the folder the adaptor starts from its built-in modes, of which
        // office mode is the active one.
        EXPECT_EQ(ActiveLabels(adaptor), std::vector<std::wstring>{L"office mode"});
        EXPECT_EQ(adaptor.ActivateUserMode(c.id), c.result);
        EXPECT_EQ(ActiveLabels(adaptor), c.active);
        // Nothing earlier in the case writes the profile, so the presence of the file tells
        // whether the activation stored it.
        EXPECT_EQ(std::filesystem::exists(folder.File("userprofile.xml")), c.rewritten);
    }
}

// Ids of added addresses: the candidate passes every id already held, whatever the order.
TEST(LocalUserProfile, AddressIds)
{
    // The new id is the smallest number from 1 up that no stored address holds. For 1, 3, 2 the
    // candidate goes 1, 2, 3 and stops at 4; with just 2 stored, 1 is free at once.
    struct Case {
        const char* name;
        std::vector<const wchar_t*> stored;
        const wchar_t* expected;
    } cases[] = {
        {"empty", {}, L"1"},
        {"1, 3, 2", {L"1", L"3", L"2"}, L"4"},
        {"2, 1", {L"2", L"1"}, L"3"},
        {"gap", {L"2"}, L"1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        CLocalDataAdaptor adaptor(folder.Path());
        int n = 0;
        for (const wchar_t* id : c.stored) {
            // Seeding goes through UpdateUserAddress because it stores an unknown address under
            // the id given. The strings differ (sip:0, sip:1 and so on), since an equal string
            // could replace an earlier entry instead of adding one.
            Msg::CUserAddress a = Address(id, (L"sip:" + std::to_wstring(n++)).c_str());
            ASSERT_EQ(adaptor.UpdateUserAddress(a), eRC_SUCCESS);
        }
        Msg::CUserAddress fresh = Address(L"", L"sip:new");
        ASSERT_EQ(adaptor.AddUserAddress(fresh), eRC_SUCCESS);
        EXPECT_EQ(W(fresh.id), c.expected);
    }
    // The same address string added again replaces the entry under the new id.
    CTempFolder folder;
    CLocalDataAdaptor adaptor(folder.Path());
    Msg::CUserAddress first = Address(L"", L"sip:me");
    Msg::CUserAddress again = Address(L"", L"sip:me");
    ASSERT_EQ(adaptor.AddUserAddress(first), eRC_SUCCESS);
    ASSERT_EQ(adaptor.AddUserAddress(again), eRC_SUCCESS);
    Utils::CArray<Msg::CUserAddress> all;
    adaptor.GetAllUserAddresses(all);
    ASSERT_EQ(all.GetSize(), 1u);
    // The id is chosen while the first entry still holds 1, so the replacement gets 2 although one
    // address is left.
    EXPECT_EQ(W(all[0].id), L"2");
}

// Everything happens in built-in mode "2", which takes devices of several types. Later steps rely
// on the device ids given by earlier ones, so the order of the calls matters.
TEST(LocalUserProfile, Devices)
{
    CTempFolder folder;
    CLocalDataAdaptor adaptor(folder.Path());
    Msg::CUserAddress home = Address(L"", L"sip:home");
    ASSERT_EQ(adaptor.AddUserAddress(home), eRC_SUCCESS);

    EXPECT_EQ(adaptor.AddDeviceForUserMode(L"2", L"d1", L"desk", L"p", L"on"), eRC_SUCCESS);
    EXPECT_EQ(adaptor.AddDeviceForUserMode(L"2", L"d2", L"soft", L"s", L"on"), eRC_SUCCESS);
    EXPECT_EQ(adaptor.AddDeviceForUserMode(L"2", L"d3", L"cell", L"m", L"on"), eRC_SUCCESS);
    // There is no mode with id "9", so there is nothing to attach a device to.
    EXPECT_EQ(adaptor.AddDeviceForUserMode(L"9", L"", L"", L"", L""), eRC_FAILED);
    Msg::CUserDevice device;
    ASSERT_EQ(adaptor.GetDeviceByTypeForUserMode(L"m", L"2", device), eRC_SUCCESS);
    // Device ids are counted up as devices are added, and the names d1 to d3 play no part in them:
    // the third device gets "3".
    EXPECT_EQ(W(device.id), L"3");
    EXPECT_EQ(adaptor.GetDeviceByTypeForUserMode(L"t", L"2", device), eRC_FAILED);

    // The telecommuter state needs an address; with one, a telephony device is added.
    EXPECT_EQ(adaptor.ConfigureDeviceForUserMode(L"", L"2", L"t"), eRC_FAILED);
    // The three failing calls each break one condition: no address id, an address id that is not
    // stored, and an unknown mode. None of them adds a device, as the id "4" below shows.
    EXPECT_EQ(adaptor.ConfigureDeviceForUserMode(L"77", L"2", L"t"), eRC_FAILED);
    EXPECT_EQ(adaptor.ConfigureDeviceForUserMode(home.id, L"9", L"t"), eRC_FAILED);
    ASSERT_EQ(adaptor.ConfigureDeviceForUserMode(home.id, L"2", L"t"), eRC_SUCCESS);
    ASSERT_EQ(adaptor.GetDeviceByTypeForUserMode(L"t", L"2", device), eRC_SUCCESS);
    EXPECT_EQ(W(device.id), L"4");
    ASSERT_EQ(device.addresses.GetSize(), 1u);
    EXPECT_EQ(W(device.addresses[0].addressString), L"sip:home");

    // An address held twice by one device and once by another is removed everywhere.
    EXPECT_EQ(adaptor.AddUserAddressToDevice(home.id, L"1"), eRC_SUCCESS);
    // Adding the same address to the same device again succeeds and makes a second entry;
    // duplicates are not filtered out.
    EXPECT_EQ(adaptor.AddUserAddressToDevice(home.id, L"1"), eRC_SUCCESS);
    EXPECT_EQ(adaptor.AddUserAddressToDevice(L"77", L"1"), eRC_FAILED);
    EXPECT_EQ(adaptor.AddUserAddressToDevice(home.id, L"99"), eRC_FAILED);
    Utils::CArray<Msg::CUserDevice> holding;
    EXPECT_EQ(adaptor.GetDevicesForUserAddress(home.id, holding), eRC_SUCCESS);
    // A device is listed once for each entry that holds the address: device 1 twice and the
    // telephony device 4 once, which makes 3.
    EXPECT_EQ(holding.GetSize(), 3u);
    EXPECT_EQ(adaptor.RemoveUserAddressFromAllDevices(home.id), eRC_SUCCESS);
    // Emptied first, so that the zero below counts just what the second query finds. That query
    // still succeeds when no device holds the address.
    holding.RemoveAll();
    EXPECT_EQ(adaptor.GetDevicesForUserAddress(home.id, holding), eRC_SUCCESS);
    EXPECT_EQ(holding.GetSize(), 0u);
}

// Modes, devices and addresses read back after a restart; a second read in one run takes the
// nested lists from the file instead of adding them again; modes of the file overlay the
// built-in ones in order.
TEST(LocalUserProfile, ProfileSurvivesARestartAndRereads)
{
    // The inner block ends the first adaptor before its files are looked at; a new adaptor on the
    // same folder then plays the restarted program.
    CTempFolder folder;
    {
        CLocalDataAdaptor adaptor(folder.Path());
        Msg::CUserAddress a = Address(L"", L"sip:a@example.com");
        // The label holds characters that XML reserves, so it survives only if they are escaped on
        // writing and restored on reading.
        a.label = L"A & <B>";
        ASSERT_EQ(adaptor.AddUserAddress(a), eRC_SUCCESS);
        Msg::CUserAddress b = Address(L"", L"tel:+15550100");
        ASSERT_EQ(adaptor.AddUserAddress(b), eRC_SUCCESS);
        ASSERT_EQ(adaptor.AddDeviceForUserMode(L"3", L"mobile", L"cell", L"m", L"on"), eRC_SUCCESS);
        ASSERT_EQ(adaptor.AddUserAddressToDevice(b.id, L"1"), eRC_SUCCESS);
        Msg::CUserMode custom;
        custom.id = L"17";
        custom.modeType = L"c";
        // The last character lies outside the Basic Multilingual Plane and takes four bytes in
        // UTF-8, which tests the conversion in both directions.
        custom.label = L"custom \U0001F600";
        ASSERT_EQ(adaptor.AddUserMode(custom), eRC_SUCCESS);
        ASSERT_EQ(adaptor.ActivateUserMode(L"17"), eRC_SUCCESS);
    }
    // Octal 0600 lets the owner read and write and gives group and others nothing.
    EXPECT_EQ(ModeOf(folder.File("userprofile.xml")), 0600u);
    EXPECT_EQ(ModeOf(folder.File("addresses.xml")), 0600u);
    CLocalDataAdaptor adaptor(folder.Path());
    ReadConfiguration(adaptor);
    ReadConfiguration(adaptor);
    Utils::CArray<Msg::CUserMode> modes;
    adaptor.GetAllUserModes(modes);
    ASSERT_EQ(modes.GetSize(), 5u);
    // The custom mode has no built-in counterpart at its position, so it is appended as the fifth
    // mode, at index 4.
    EXPECT_EQ(W(modes[4].id), L"17");
    EXPECT_EQ(W(modes[4].label), L"custom \U0001F600");
    EXPECT_TRUE(modes[4].active);
    EXPECT_FALSE(modes[1].active);
    // If the second read added to the lists instead of replacing them, there would be two devices
    // here.
    ASSERT_EQ(modes[2].devices.GetSize(), 1u);
    ASSERT_EQ(modes[2].devices[0].addresses.GetSize(), 1u);
    EXPECT_EQ(W(modes[2].devices[0].addresses[0].addressString), L"tel:+15550100");
    Utils::CArray<Msg::CUserAddress> addresses;
    adaptor.GetAllUserAddresses(addresses);
    ASSERT_EQ(addresses.GetSize(), 2u);
    EXPECT_EQ(W(addresses[0].label), L"A & <B>");

    // A file with two modes is read over the first two built-in modes; the other two stay.
    CTempFolder two;
    // The first mode carries a new label but no type, and the second just an active flag, so the
    // checks can show that fields absent from the file keep their built-in values, such as type
    // "h".
    WriteAll(two.File("userprofile.xml"),
             "<UserModelist xmlns=\"x\"><UserMode><id>1</id><label>mine</label></UserMode>"
             "<UserMode><id>2</id><active>false</active></UserMode></UserModelist>");
    CLocalDataAdaptor overlay(two.Path());
    ReadConfiguration(overlay);
    adaptor.GetAllUserModes(modes);
    // The array still holds the five modes of the other adaptor. The size of 4 afterwards shows
    // that GetAllUserModes replaces the contents and does not append.
    overlay.GetAllUserModes(modes);
    ASSERT_EQ(modes.GetSize(), 4u);
    EXPECT_EQ(W(modes[0].label), L"mine");
    EXPECT_EQ(W(modes[0].modeType), L"h");
    EXPECT_EQ(W(modes[2].label), L"mobile mode");
    EXPECT_EQ(W(modes[3].label), L"travel mode");
}

// After the first configuration write the profile file holds the four built-in modes in order.
TEST(LocalUserProfile, FirstWriteStoresBuiltInModes)
{
    CTempFolder folder;
    {
        CLocalDataAdaptor adaptor(folder.Path());
        Msg::CConfigData data;
        data.version = L"1";
        ASSERT_TRUE(Write(adaptor, data));
    }
    Utils::CArray<Msg::CUserMode> modes;
    // The file text is parsed directly, because an adaptor would report the four built-in modes
    // even if the file did not exist.
    CLocalDataAdaptor::Deserialize(Utils::UTF8ToUnicode(ReadAll(folder.File("userprofile.xml")).c_str()), modes);
    ASSERT_EQ(modes.GetSize(), 4u);
    const wchar_t* labels[] = {L"home mode", L"office mode", L"mobile mode", L"travel mode"};
    for (unsigned int i = 0; i < 4; ++i) {
        EXPECT_EQ(W(modes[i].label), labels[i]);
        EXPECT_TRUE(modes[i].builtin);
        EXPECT_EQ(modes[i].active, i == 1);
    }
}

namespace {

// Keeps the user-profile events that reach a bus queue of category ctCONFIG.
class CProfileEvents : public IMessageListenerObserver {
public:
    // The observer and the categories are set before Run, so the listener is fully set up when
    // delivery starts.
    CProfileEvents()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tProfileEvents");
        m_Listener.Run();
    }
    // Ended in the destructor body, because m_Mutex and m_Cond are declared after m_Listener and
    // so are destroyed before it.
    ~CProfileEvents() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        // Other configuration messages share the category, so the type range keeps them out of the
        // recorded sequence.
        const int type = message->messageType;
        if (type < 279 || type > 284)
            return;
        std::lock_guard<std::mutex> guard(m_Mutex);
        types.push_back(type);
        if (auto* list = dynamic_cast<Msg::CUserModeListEvent*>(message))
            modes = list->userModes.GetSize();
        m_Cond.notify_all();
    }
    // Waits until at least count events are in, or five seconds have passed, and returns a copy
    // made under the lock. On a timeout the shorter list is returned, so the caller's comparison
    // shows what is missing.
    std::vector<int> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait_for(lock, std::chrono::seconds(5), [&] { return types.size() >= count; });
        return types;
    }

    std::vector<int> types;
    unsigned int modes = 0;

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
};

} // namespace

// What a portal source pushes is stored, written and announced on the bus; a change whose file
// cannot be written stays in memory and announces nothing.
TEST(LocalUserProfile, PushedModesAndAddressesAreStoredAndAnnounced)
{
    CTempFolder folder;
    // Created before the adaptors, so that it is already listening at the first push and stays
    // through all the blocks below.
    CProfileEvents events;
    {
        CLocalDataAdaptor adaptor(folder.Path());
        Utils::CArray<Msg::CUserMode> modes;
        adaptor.GetAllUserModes(modes);
        modes.RemoveAt(3);
        ASSERT_EQ(adaptor.NewUserModeList(modes), eRC_SUCCESS);
        Msg::CUserAddress address = Address(L"5", L"sip:pushed");
        adaptor.UserAddressAddedEvent(address);
        address.label = L"changed";
        adaptor.UserAddressUpdatedEvent(address);
        adaptor.UserAddressDeletedEvent(address);
        Msg::CUserMode mode;
        adaptor.UserModeActivatedEvent(mode);
        // One event for each of the first four calls, in call order. Activating a mode without an
        // id adds none.
        const std::vector<int> expected{280, 282, 283, 284};
        EXPECT_EQ(events.WaitFor(4), expected);
        EXPECT_EQ(events.modes, 3u);
    }
    {
        CLocalDataAdaptor reread(folder.Path());
        ReadConfiguration(reread);
        Utils::CArray<Msg::CUserMode> modes;
        reread.GetAllUserModes(modes);
        EXPECT_EQ(modes.GetSize(), 4u); // three from the file over the four built-in ones
    }
    std::filesystem::remove(folder.File("addresses.xml"));
    // A directory that is not empty now stands where the address file belongs, so it can be
    // neither opened for writing nor replaced. The regular file had to go first, or the directory
    // could not be created.
    std::filesystem::create_directories(folder.File("addresses.xml/keep"));
    CLocalDataAdaptor blocked(folder.Path());
    Msg::CUserAddress address = Address(L"6", L"sip:kept");
    blocked.UserAddressAddedEvent(address);
    Utils::CArray<Msg::CUserAddress> kept;
    blocked.GetAllUserAddresses(kept);
    EXPECT_EQ(kept.GetSize(), 1u);
    // No event is expected, so there is nothing to wait for; the pause gives an unwanted one time
    // to arrive. WaitFor then returns at once, and a fifth entry would fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events.WaitFor(4).size(), 4u);
}
