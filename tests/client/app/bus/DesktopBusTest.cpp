// The launcher's count and the desktop notifications on a private session bus, against a fake
// launcher (a match on com.canonical.Unity.LauncherEntry) and a fake notification server: two calls
// missed while the application is in the background give the count 2 and one notification each.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

#include "../../peers/PrivateBus.h"
#include "Client/app/DesktopServices.h"
#include "Client/platform/SessionBus.h"

namespace {

using namespace Client;

// Collects what the fake launcher and the fake notification server receive. OnUpdate and OnNotify
// get it as userdata and append to it when the test pumps the desktop connection; the test starts
// no thread, so it needs no lock.
struct FakeDesktop {
    std::vector<int64_t> counts;
    std::vector<bool> visible;
    std::vector<std::string> apps;
    struct Note {
        std::string app, summary, body;
        // Starts outside the 0 to 2 that the notification standard defines, so a missing hint
        // can't pass for urgency 0.
        uint8_t urgency = 255;
    };
    std::vector<Note> notes;
};

int OnUpdate(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* d = static_cast<FakeDesktop*>(userdata);
    const char* app = nullptr;
    if (sd_bus_message_read(m, "s", &app) < 0 || sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    d->apps.push_back(app);
    // Entering gives a positive result for an entry, 0 at the end of the array and a negative one
    // on an error; the last two both end the loop.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (std::string(key) == "count") {
            int64_t c = 0;
            sd_bus_message_read(m, "v", "x", &c);
            d->counts.push_back(c);
        } else if (std::string(key) == "count-visible") {
            // sd-bus writes a D-Bus boolean into an int, so a bool here would be too small.
            int b = 0;
            sd_bus_message_read(m, "v", "b", &b);
            d->visible.push_back(b != 0);
        } else {
            // An entry must be read to its end, or leaving its container fails.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* d = static_cast<FakeDesktop*>(userdata);
    FakeDesktop::Note note;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    if (sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body) < 0)
        return -EINVAL;
    // The strings belong to the message, so the note keeps copies that outlast it.
    note.app = app;
    note.summary = summary;
    note.body = body;
    sd_bus_message_skip(m, "as");
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (std::string(key) == "urgency")
            sd_bus_message_read(m, "v", "y", &note.urgency);
        else
            sd_bus_message_skip(m, "v");
        sd_bus_message_exit_container(m);
    }
    d->notes.push_back(note);
    // The id is the count after the push, so the first note gets 1; 0 is no valid notification id.
    return sd_bus_reply_method_return(m, "u", uint32_t(d->notes.size()));
}

const sd_bus_vtable kNotifications[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

TEST(DesktopBus, TwoMissedCallsInTheBackgroundCountTwoAndNotifyEach)
{
    PrivateBus bus;
    auto app = SessionBus::openAddress(bus.address());
    auto desktop = SessionBus::openAddress(bus.address());
    ASSERT_TRUE(app && desktop);
    FakeDesktop seen;
    // The match must stand before the badge sends, as a signal isn't kept for later listeners.
    // With no slot asked for, it lives as long as the connection.
    ASSERT_GE(sd_bus_match_signal(desktop->handle(), nullptr, nullptr, nullptr, "com.canonical.Unity.LauncherEntry",
                                  "Update", OnUpdate, &seen),
              0);
    ASSERT_GE(sd_bus_add_object_vtable(desktop->handle(), nullptr, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", kNotifications, &seen),
              0);
    // Requested once the object is in place, so a call to this name finds its handler.
    ASSERT_TRUE(desktop->requestName("org.freedesktop.Notifications"));

    BusDesktopServices services(app->handle());
    ApplicationBadge badge(&services, nullptr);
    badge.noteMissedCall(true, "Missed call", "Alice"); // in front: nothing
    badge.noteMissedCall(false, "Missed call", "Alice");
    badge.noteMissedCall(false, "Missed call", "Bob");
    // Writes out what is still queued before the wait begins.
    sd_bus_flush(app->handle());

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Signals and calls arrive separately, so both counts must reach two. The app side is pumped
    // as well to take in replies.
    while ((seen.counts.size() < 2 || seen.notes.size() < 2) && std::chrono::steady_clock::now() < deadline) {
        app->pump();
        // Sleeps only when nothing was handled, and for at most 0.1 s, so that the deadline is
        // checked again.
        if (desktop->pump() == 0)
            sd_bus_wait(desktop->handle(), 100000);
    }
    // The counts are running totals, 1 then 2; the call missed in front added none.
    ASSERT_EQ(seen.counts, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(seen.visible, (std::vector<bool>{true, true}));
    EXPECT_EQ(seen.apps.back(), "application://com.kelvane.Orsavel.desktop");
    ASSERT_EQ(seen.notes.size(), 2u);
    EXPECT_EQ(seen.notes[0].body, "Alice");
    EXPECT_EQ(seen.notes[1].body, "Bob");
    EXPECT_EQ(seen.notes[1].summary, "Missed call");
    EXPECT_EQ(seen.notes[1].urgency, 0);

    badge.clear(); // the application came to the front: the count goes
    sd_bus_flush(app->handle());
    // Shares the first loop's deadline, so both waits together have ten seconds.
    while (seen.counts.size() < 3 && std::chrono::steady_clock::now() < deadline)
        if (desktop->pump() == 0)
            sd_bus_wait(desktop->handle(), 100000);
    ASSERT_EQ(seen.counts.size(), 3u);
    EXPECT_EQ(seen.counts.back(), 0);
    EXPECT_FALSE(seen.visible.back());
}

} // namespace
