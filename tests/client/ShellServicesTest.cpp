// Login locations and their store, window-menu validation, the sleep controller's one lock, and the
// dial requests waiting for a login.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Client/platform/CallServiceInteractor.h"
#include "Client/platform/LoginLocations.h"
#include "Client/platform/SystemSleepController.h"
#include "Client/platform/WindowMenuItemValidator.h"

using namespace Client;
namespace fs = std::filesystem;

namespace {

// Every test gets its own temporary folder, removed with everything in it afterwards. The defaults
// file lies one folder deeper than the one made here, so the folder around it does not exist until
// something creates it.
struct LocationFixture : ::testing::Test {
    fs::path dir;
    std::unique_ptr<UserDefaults> defaults;
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/orsavel-locations-XXXXXX";
        dir = ::mkdtemp(tmpl);
        defaults = std::make_unique<UserDefaults>((dir / "orsavel" / "userdefaults.xml").string());
    }
    void TearDown() override { fs::remove_all(dir); }
    // Reads through a second UserDefaults and gateway on the same path, so it shows what reached
    // the file and not what the gateway under test holds in memory.
    std::vector<int32_t> StoredIds()
    {
        UserDefaults reread(defaults->path());
        LocationUserDefaultsGateway fresh(reread);
        std::vector<int32_t> ids;
        for (const auto& l : fresh.findAllLocations())
            ids.push_back(l.locationId);
        return ids;
    }
    // Puts a list straight into the defaults, past the gateway. The tests build their gateway
    // after calling this.
    void Store(const std::vector<int32_t>& ids)
    {
        DefaultsValue::Array a;
        for (int32_t id : ids)
            a.emplace_back(LoginLocation("555" + std::to_string(id), "n", 0, id).dictionaryForm());
        defaults->setObject(kLoginTelecommuterNumberList, a);
    }
};

TEST_F(LocationFixture, NextIdentifierIsOneAboveTheHighest)
{
    // The order {5, 2, 1} tells the highest id from the last one: both orders give 6. With {-1, 0}
    // the highest is 0, so the next is 1, the same as for an empty list.
    const struct {
        std::vector<int32_t> ids;
        int32_t next;
    } cases[] = {{{}, 1}, {{1, 2, 5}, 6}, {{5, 2, 1}, 6}, {{-1, 0}, 1}};
    for (const auto& c : cases) {
        Store(c.ids);
        LocationUserDefaultsGateway gateway(*defaults);
        LoginLocation blank;
        gateway.create(blank);
        EXPECT_EQ(blank.locationId, c.next);
    }
    Store({1, 2, 5, 6});
    LocationUserDefaultsGateway gateway(*defaults);
    // Ids are not reserved: once 6 is gone the highest is 5, and 6 is handed out again.
    gateway.remove(*gateway.findLocationById(6));
    EXPECT_EQ(gateway.nextLocationId(), 6);
}

TEST_F(LocationFixture, SavingDropsLocationsWithoutNumberAndUpdateAppendsUnknownIds)
{
    LocationUserDefaultsGateway gateway(*defaults);
    EXPECT_EQ(gateway.count(), 0u);
    LoginLocation blank;
    gateway.create(blank);
    EXPECT_EQ(gateway.count(), 1u);
    // The blank location still holds id 1 when this one gets its id, hence 2. The save that
    // follows drops the blank for want of a number, so the count stays at 1.
    gateway.update(LoginLocation("+1 555 0100", "Home", 0, kNoLoginLocationId));
    ASSERT_EQ(gateway.count(), 1u);
    EXPECT_EQ(gateway.findAllLocations()[0].locationId, 2);
    EXPECT_EQ(StoredIds(), std::vector<int32_t>({2}));

    // Replacing in place keeps the position.
    gateway.update(LoginLocation("+1 555 0101", "Office", 1, kNoLoginLocationId));
    // Id 2 is known, so its entry is replaced at index 0, ahead of the office added after it.
    gateway.update(LoginLocation("+1 555 0199", "Home again", 0, 2));
    EXPECT_EQ(gateway.findAllLocations()[0].locationPhone, "+1 555 0199");
    // Removing one that is not there stores nothing.
    defaults->setObject(kLoginTelecommuterNumberList, DefaultsValue::Array{});
    // The stored list was just emptied while the gateway still holds two locations. Had this call
    // saved, the count below would be 2.
    gateway.remove(LoginLocation("x", "", 0, 99));
    EXPECT_EQ(defaults->arrayForKey(kLoginTelecommuterNumberList).size(), 0u);
}

TEST_F(LocationFixture, FindByNumberIsExactAndFirstInOrder)
{
    LocationUserDefaultsGateway gateway(*defaults);
    gateway.update(LoginLocation("5551234", "A", 0, -1));
    gateway.update(LoginLocation("5551234", "B", 0, -1));
    // An empty number finds nothing, so a caller has to expect null here as for an unknown number.
    EXPECT_EQ(gateway.findLocationByNumber(""), nullptr);
    ASSERT_NE(gateway.findLocationByNumber("5551234"), nullptr);
    EXPECT_EQ(gateway.findLocationByNumber("5551234")->locationName, "A");
    EXPECT_EQ(gateway.findLocationByNumber("555 1234"), nullptr);
}

TEST_F(LocationFixture, MementoRestoresTheListAtTheSnapshot)
{
    LocationUserDefaultsGateway gateway(*defaults);
    gateway.update(LoginLocation("1", "one", 0, -1));
    gateway.update(LoginLocation("2", "two", 1, -1));
    auto snapshot = gateway.memento();
    // An addition, a removal and an edit follow the snapshot, one for each way the live list could
    // leak into it. Restoring undoes all three and also writes the list back to the file.
    gateway.update(LoginLocation("3", "three", 2, -1));
    gateway.remove(*gateway.findLocationById(1));
    gateway.update(LoginLocation("22", "edited", 1, 2));
    gateway.setMemento(*snapshot);
    ASSERT_EQ(gateway.count(), 2u);
    EXPECT_EQ(gateway.findAllLocations()[1].locationPhone, "2");
    EXPECT_EQ(StoredIds(), std::vector<int32_t>({1, 2}));
}

TEST(LoginLocation, DisplayDescriptionAndDictionaryForm)
{
    const struct {
        LoginLocation location;
        const char* text;
    } cases[] = {
        {LoginLocation("5551234", "Home", 0, 1), "Home: 5551234"},
        {LoginLocation("5551234", "", 0, 1), "5551234"},
        {LoginLocation("", "Home", 0, 1), "Home"},
        {LoginLocation::myComputer(), "My Computer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.location.displayDescription(), c.text);

    LoginLocation noName("777", "", 2, 4);
    // The name is optional: an absent one leaves its key out of the dictionary and comes back
    // absent, not as an empty string.
    noName.locationName.reset();
    auto dict = noName.dictionaryForm();
    EXPECT_EQ(dict.count("kLoginTelecommuterNumberName"), 0u);
    LoginLocation back = LoginLocation::fromDictionary(dict);
    EXPECT_FALSE(back.locationName);
    EXPECT_EQ(back.locationPhone, "777");
    EXPECT_EQ(back.locationType, 2);
    EXPECT_EQ(back.locationMode, 3);
    // Keys missing from the dictionary read as zero instead of failing.
    LoginLocation empty = LoginLocation::fromDictionary({});
    EXPECT_EQ(empty.locationId, 0);
    EXPECT_EQ(empty.locationType, 0);
}

TEST(WindowMenuItemValidator, TagsByModeAndContent)
{
    // mode, content, enabled items of tags 99..105
    const struct {
        // In mode 1 the content shown disables its own item, tag 98 + content: content 2 turns off
        // tag 100, the second character. Mode 3 loses tag 104 as well, and in modes 2 and 4 only
        // 99 and 105 stay enabled.
        int mode, content;
        const char* enabled; // one character per tag 99..105
    } cases[] = {
        {2, 2, "1000001"}, {4, 3, "1000001"}, // search results shown
        {1, 2, "1011111"}, {1, 3, "1101111"}, {1, 4, "1110111"}, {1, 5, "1111011"},
        {3, 2, "1011101"}, // compact: no tag 104
    };
    for (const auto& c : cases) {
        WindowMenuItemValidator v(c.mode, c.content);
        std::string got;
        for (int tag = 99; tag <= 105; ++tag)
            got += v.isValidMenuItem(tag) ? '1' : '0';
        EXPECT_EQ(got, c.enabled) << c.mode << "/" << c.content;
    }
}

// Logs each lock with its kind and handle. Handles count up from 10 and a refusal uses none, so
// the log shows exactly which lock each release belongs to.
struct FakePower final : IPowerAssertions {
    std::vector<std::string> log;
    bool refuse = false;
    uint64_t next = 10;
    std::optional<uint64_t> create(bool display) override
    {
        if (refuse)
            return std::nullopt;
        log.push_back(std::string(display ? "display+" : "idle+") + std::to_string(next));
        return next++;
    }
    bool release(uint64_t h, bool display) override
    {
        log.push_back(std::string(display ? "display-" : "idle-") + std::to_string(h));
        return true;
    }
};

TEST(SystemSleepController, OneLockForManyCallsSwappedOnEscalationAndReleasedWithTheLast)
{
    FakePower power;
    {
        // Lives in an inner block because its destructor releases the last lock, and the log is
        // compared after that.
        SystemSleepController sleep(power);
        sleep.updateDisplaySleepSatus(false);
        sleep.preventSleep();
        sleep.preventSleep();
        EXPECT_EQ(sleep.preventCount(), 2);
        // A change of kind while a lock is held releases the old lock before taking the new one:
        // idle 10 goes, display 11 comes. The next line swaps back the same way, to idle 12.
        sleep.updateDisplaySleepSatus(true);
        sleep.updateDisplaySleepSatus(false);
        sleep.permitSleep();
        EXPECT_TRUE(sleep.isSetAssertion());
        sleep.permitSleep();
        EXPECT_FALSE(sleep.isSetAssertion());
        sleep.permitSleep(); // unpaired: ignored
        EXPECT_EQ(sleep.preventCount(), 0);
        // With no call shown only the kind is recorded.
        sleep.updateDisplaySleepSatus(true);
        // Takes display lock 13, the kind recorded just before, and leaves it for the destructor
        // to release.
        sleep.preventSleep();
    }
    EXPECT_EQ(power.log, std::vector<std::string>({"idle+10", "idle-10", "display+11", "display-11", "idle+12",
                                                   "idle-12", "display+13", "display-13"}));
}

TEST(SystemSleepController, ARefusedLockIsTriedAgainWithTheNextCall)
{
    FakePower power;
    SystemSleepController sleep(power);
    power.refuse = true;
    // The call is counted although no lock was granted. The next one therefore has to try again
    // because no lock is held, not because the count was zero, and the count ends at 2.
    sleep.preventSleep();
    EXPECT_FALSE(sleep.isSetAssertion());
    power.refuse = false;
    sleep.preventSleep();
    EXPECT_TRUE(sleep.isSetAssertion());
    EXPECT_EQ(sleep.preventCount(), 2);
}

// Starts with a network and a valid account but logged out, the state in which a dial request has
// to ask for a login first.
struct FakeCalls final : ICallServiceBackend {
    bool network = true, connected = false, valid = true;
    std::vector<std::string> placed;
    bool isNetworkAvailable() override { return network; }
    bool isConnected() override { return connected; }
    bool hasValidAccount() override { return valid; }
    void placeAudioCall(const std::string& n, const std::string& name) override { placed.push_back(n + "/" + name); }
};

// The order of the members matters: the interactor is built from the centre and the backend, so it
// comes after them and is destroyed before them.
struct InteractorFixture : ::testing::Test {
    NotificationCenter center;
    FakeCalls calls;
    CallServiceInteractor interactor{center, calls};
    int loginRequests = 0;
    InteractorFixture()
    {
        center.addObserver(kUserRequestToLogin, [this](const Notification&) { ++loginRequests; });
    }
};

TEST_F(InteractorFixture, LoggedInPlacesAtOnce)
{
    calls.connected = true;
    interactor.placeCallForPhoneNumber("4001", "Ann");
    EXPECT_EQ(calls.placed, std::vector<std::string>({"4001/Ann"}));
    EXPECT_EQ(loginRequests, 0);
}

TEST_F(InteractorFixture, LoggedOutAsksForLoginAndPlacesTheLastRequestAfterFeatures)
{
    interactor.placeCallForPhoneNumber("4001", "Ann");
    // There is one waiting place: this request replaces the first, though each of them asks for a
    // login.
    interactor.placeCallForPhoneNumber("4002", "Bob");
    EXPECT_EQ(loginRequests, 2);
    EXPECT_TRUE(calls.placed.empty());
    // Features reported as unavailable release the waiting call too. The backend still says it is
    // not connected, so the notification alone triggers it, and the place is then empty for the
    // next one.
    center.post("kZTFFeaturesUnAvailable");
    EXPECT_EQ(calls.placed, std::vector<std::string>({"4002/Bob"}));
    center.post("kZTFFeaturesAvailable");
    EXPECT_EQ(calls.placed.size(), 1u);
}

TEST_F(InteractorFixture, FailedLoginOrNoNetworkDropsTheRequest)
{
    interactor.placeCallForPhoneNumber("4001", "Ann");
    center.post("kLoginFailed");
    // Would place the call if it were still waiting; the failed login has already dropped it.
    center.post("kZTFFeaturesAvailable");
    EXPECT_TRUE(calls.placed.empty());

    interactor.placeCallForPhoneNumber("4001", "Ann");
    calls.network = false;
    // Without a network the new request is not kept, and the older one for 4001 is dropped with
    // it.
    interactor.placeCallForPhoneNumber("4002", "Bob");
    EXPECT_FALSE(interactor.pendingCall());

    // Without a valid account nothing is asked, and the call waits.
    calls.network = true;
    calls.valid = false;
    // The requests above have raised the counter, so it starts again to count this call alone.
    loginRequests = 0;
    interactor.placeCallForPhoneNumber("4003", "Cy");
    EXPECT_EQ(loginRequests, 0);
    ASSERT_TRUE(interactor.pendingCall());
    EXPECT_EQ(interactor.pendingCall()->number, "4003");
}

} // namespace
