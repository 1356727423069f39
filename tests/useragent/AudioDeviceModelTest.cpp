// The audio device model: devices from the core's records, the preferred, selected and default
// marks, the visitors, and the one added or removed device that a new list reports.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "useragent/WJAudioDevicesCache.h"

namespace {

// Device records: "name/uid", with a trailing "*" for the core's selection.
Utils::CArray<Msg::CDeviceStatus> Records(const std::vector<std::string>& rows)
{
    Utils::CArray<Msg::CDeviceStatus> records;
    for (std::string row : rows) {
        Msg::CDeviceStatus record;
        // The mark comes off before the slash is looked for, so it never ends up in the unique id:
        // "B/b*" gives name B, id b, selected. The empty check stands first because back() on an
        // empty string is undefined.
        if (!row.empty() && row.back() == '*') {
            record.selected = true;
            row.pop_back();
        }
        // Every row needs a slash: without one find() gives npos and the iterators below would run
        // past the row. For "A/a1" the slash is at 1, so the name is "A" and the id starts at 2.
        const size_t slash = row.find('/');
        record.name = Utils::CStringW(std::wstring(row.begin(), row.begin() + slash).c_str());
        record.deviceUId = Utils::CStringW(std::wstring(row.begin() + slash + 1, row.end()).c_str());
        record.type = L"playback";
        record.volume = 40;
        records.Add(record);
    }
    return records;
}

// A list of devices whose name and unique id are both the given letter.
WJAudioDeviceList Devices(const std::string& uids)
{
    // One device per character, in the order of the string; an empty string gives an empty list.
    // As name and id are the same letter, a match by either comes out alike.
    WJAudioDeviceList devices;
    for (char uid : uids)
        devices.push_back(std::make_shared<WJAudioDevice>(std::string(1, uid), std::string(1, uid)));
    return devices;
}

// Flags of each device: name, then S (selected), P (preferred), D (default) or "-".
std::vector<std::string> Marks(const WJAudioDeviceList& devices)
{
    // The three flags keep fixed places, so "A:-P-" shows at once which mark is there and which
    // are not.
    std::vector<std::string> marks;
    for (const WJAudioDeviceRef& device : devices)
        marks.push_back(device->deviceName() + ":" + (device->selected() ? "S" : "-") +
                        (device->preferred() ? "P" : "-") + (device->isDefault() ? "D" : "-"));
    return marks;
}

using Texts = std::vector<std::string>;

// Keeps each notification as a line of text, so role, kind, device and order are compared in one
// go. The caches get its address, so it has to live as long as they report.
class Reports : public WJAudioDevicesCacheDelegate {
public:
    void postAudioDeviceAddedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) override
    {
        Take(role, "added", device);
    }
    void postAudioDeviceRemovedNotification(AudioDeviceRole role, const WJAudioDeviceRef& device) override
    {
        Take(role, "removed", device);
    }
    Texts texts;

private:
    void Take(AudioDeviceRole role, const char* what, const WJAudioDeviceRef& device)
    {
        // The role is written as its number, as in "1 added z" for the speaker. A null device
        // becomes "none", so a wrong report fails a comparison instead of crashing the test.
        texts.push_back(std::to_string(static_cast<int>(role)) + " " + what + " " +
                        (device ? device->deviceUID() : "none"));
    }
};

TEST(AudioDeviceModel, DevicesFromTheCoreRecordsWithThePreferenceByName)
{
    // The id is empty, so the preference can match by name alone. Two records are called A, and
    // the mark goes to the first of them.
    const auto preferred = std::make_shared<WJAudioDevice>("A", "");
    const WJAudioDeviceList devices =
        WJAudioDeviceTranslator::translate(Records({"A/a1", "B/b*", "A/a2"}), preferred);
    EXPECT_EQ(Marks(devices), (Texts{"A:-P-", "B:S--", "A:---"}));
    EXPECT_EQ(devices[2]->deviceUID(), "a2");
    EXPECT_EQ(Marks(WJAudioDeviceTranslator::translate(Records({"A/a1", "B/b"}))), (Texts{"A:---", "B:---"}));
    EXPECT_TRUE(WJAudioDeviceTranslator::translate(Records({}), preferred).empty());

    EXPECT_EQ(devices[1]->description(),
              "{Device name=\"B\", UID=\"b\", Selected=\"1\", Preferred=\"0\", Default=\"0\"}");
    // Shares its name with the first device and both name and id with the third. That tells the
    // comparisons apart: the preferred one is content with the name, the other two refuse a1
    // against a2.
    const WJAudioDevice other("A", "a2");
    EXPECT_TRUE(devices[0]->isEqualToPreferredAudioDevice(&other));
    EXPECT_FALSE(devices[0]->isEqualToAvailableAudioDevice(&other));
    EXPECT_FALSE(devices[0]->isEqualToAudioDevice(&other));
    EXPECT_TRUE(devices[2]->isEqualToAudioDevice(&other));
    EXPECT_FALSE(devices[0]->isEqualToPreferredAudioDevice(nullptr));
}

TEST(AudioDeviceModel, CacheMarksAndVisitors)
{
    // Neither key is unique here: two devices are called A and two have the id x, so a mark set by
    // the wrong key would show.
    WJAudioDevicesCache cache(AudioDeviceRole::Speaker,
                              WJAudioDeviceTranslator::translate(Records({"A/x", "B/x", "A/y", "C/z"})));
    EXPECT_EQ(cache.firstAudioDevice(), cache.audioDevices().front());

    // Selection goes by unique id: both devices of id x; preference by name: the first A only.
    cache.setSelectedAudioDevice(std::make_shared<WJAudioDevice>("other name", "x"));
    // The id z belongs to C, so C would be marked if preference went by id.
    cache.setPreferredAudioDevice(std::make_shared<WJAudioDevice>("A", "z"));
    EXPECT_EQ(Marks(cache.audioDevices()), (Texts{"A:SPD", "B:S--", "A:---", "C:---"}));

    SelectedAudioDeviceVisitor selected;
    cache.accept(selected);
    // Both devices of id x are selected at this point; the visitor gives the first.
    EXPECT_EQ(selected.selectedAudioDevice(), cache.audioDevices()[0]);
    cache.setSelectedAudioDevice(std::make_shared<WJAudioDevice>("C", "z"));
    cache.setPreferredAudioDevice(std::make_shared<WJAudioDevice>("C", ""));
    // The new marks replace the old ones, while the default stays with the first device, whatever
    // is selected or preferred.
    EXPECT_EQ(Marks(cache.audioDevices()), (Texts{"A:--D", "B:---", "A:---", "C:SP-"}));
    PreferredAudioDeviceVisitor preferred;
    cache.accept(preferred);
    EXPECT_EQ(preferred.preferredAudioDevice(), cache.audioDevices()[3]);

    IsPreferredAudioDeviceAvailableVisitor available(std::make_shared<WJAudioDevice>("B", "elsewhere"));
    cache.accept(available);
    EXPECT_TRUE(available.audioDeviceIsAvailable());
    // Has C's id but a name no device carries: availability goes by name, as B with a foreign id
    // has just shown.
    IsPreferredAudioDeviceAvailableVisitor missing(std::make_shared<WJAudioDevice>("D", "z"));
    cache.accept(missing);
    EXPECT_FALSE(missing.audioDeviceIsAvailable());

    cache.setPreferredAudioDevice(nullptr);
    cache.setSelectedAudioDevice(nullptr);
    EXPECT_EQ(Marks(cache.audioDevices()), (Texts{"A:--D", "B:---", "A:---", "C:---"}));
    SelectedAudioDeviceVisitor nothing;
    cache.accept(nothing);
    EXPECT_EQ(nothing.selectedAudioDevice(), nullptr);

    WJAudioDevicesCache two(AudioDeviceRole::Ringer, Devices("pq"));
    // The descriptions are joined with nothing between them.
    EXPECT_EQ(two.description(), two.audioDevices()[0]->description() + two.audioDevices()[1]->description());
    WJAudioDevicesCache empty(AudioDeviceRole::Microphone, {});
    EXPECT_EQ(empty.firstAudioDevice(), nullptr);
    EXPECT_EQ(empty.description(), "");
}

// A visitor that stops at once sees one device only.
TEST(AudioDeviceModel, AWalkEndsWhenTheVisitorStops)
{
    struct Counting : AbstractAudioDeviceVisitor {
        void visitDevice(const WJAudioDeviceRef&) override
        {
            ++visits;
            // The first visit passes false and the walk goes on; the second passes true, so c and
            // d are never visited.
            setShouldStop(visits == 2);
        }
        int visits = 0;
    } counting;
    WJAudioDevicesCache(AudioDeviceRole::Microphone, Devices("abcd")).accept(counting);
    EXPECT_EQ(counting.visits, 2);
}

TEST(AudioDeviceModel, ANewListReportsTheOneDeviceMoreOrLess)
{
    struct Case {
        const char* before;
        const char* after;
        const char* report; // "" for none
    };
    // A report needs a changed length and also a device found on one side only: "xy" to "xz" fails
    // the first condition, "x" to "xx" the second. At most one device is told, so "xyz" to "x"
    // names y and not z.
    const Case cases[] = {
        {"xy", "xyz", "1 added z"},
        {"xyz", "xz", "1 removed y"},
        {"xy", "xz", ""},      // one exchanged for another: same length
        {"xy", "yx", ""},
        {"x", "yz", "1 added y"}, // two new: only the first is told
        {"xyz", "x", "1 removed y"},
        {"", "x", "1 added x"},
        {"x", "", "1 removed x"},
        {"x", "xx", ""},       // the same device twice is no new device
        {"xx", "x", ""},
        {"xy", "xyy", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        Reports reports;
        WJAudioDevicesCache cache(AudioDeviceRole::Speaker, Devices(c.before));
        // Set after the cache has its first list, so what arrives in reports comes from the
        // update.
        cache.setDelegate(&reports);
        cache.updateAudioDevices(Devices(c.after));
        // Tests the first character: "" must give an empty list, not a list holding one empty
        // text.
        const Texts expected = *c.report ? Texts{c.report} : Texts{};
        EXPECT_EQ(reports.texts, expected) << c.before << " -> " << c.after;
        // Exactly one default, the first of the new list.
        int defaults = 0;
        // Counted rather than looked up, because lists such as "xx" hold two equal devices and
        // just one of them may be the default.
        for (const WJAudioDeviceRef& device : cache.audioDevices())
            defaults += device->isDefault() ? 1 : 0;
        EXPECT_EQ(defaults, cache.audioDevices().empty() ? 0 : 1) << c.after;
        if (!cache.audioDevices().empty()) {
            EXPECT_TRUE(cache.firstAudioDevice()->isDefault());
        }
    }
    // Each role reports as itself, and a cache without a delegate reports to no one.
    Reports reports;
    // Both caches report to the same delegate, so the role number is what tells their lines apart.
    WJAudioDevicesCache microphones(AudioDeviceRole::Microphone, Devices("a"));
    microphones.setDelegate(&reports);
    microphones.updateAudioDevices(Devices("ab"));
    WJAudioDevicesCache ringers(AudioDeviceRole::Ringer, Devices("ab"));
    ringers.setDelegate(&reports);
    ringers.updateAudioDevices(Devices("b"));
    // The list loses a device here, so there is something to report and no delegate to take it.
    WJAudioDevicesCache(AudioDeviceRole::Ringer, Devices("a")).updateAudioDevices(Devices(""));
    EXPECT_EQ(reports.texts, (Texts{"0 added b", "2 removed a"}));
}

} // namespace
