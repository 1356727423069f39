// The status icon on a private session bus with a fake StatusNotifierWatcher, under Xvfb (there Qt
// has the X11 desktop integration): the icon registers its item at the watcher, and after two calls
// missed in the background the item's tool tip carries the count.

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <vector>

#include "../../peers/PrivateBus.h"
#include "../../peers/PrivateDisplay.h"
#include "Client/app/DesktopServices.h"
#include "Client/platform/SessionBus.h"
#include "Client/view/qt/QtViews.h"

namespace {

using namespace Client;

// Runs on a thread of its own with a connection of its own: Qt asks the watcher while it blocks the
// main thread.
struct FakeWatcher {
    std::mutex lock;
    std::vector<std::string> items; // the services that registered, as they named themselves
    std::vector<std::string> senders;
    std::pair<std::string, std::string> First()
    {
        std::lock_guard<std::mutex> hold(lock);
        return items.empty() ? std::pair<std::string, std::string>() : std::make_pair(items[0], senders[0]);
    }
};

int OnRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* w = static_cast<FakeWatcher*>(userdata);
    const char* service = nullptr;
    if (sd_bus_message_read(m, "s", &service) < 0)
        return -EINVAL;
    std::lock_guard<std::mutex> hold(w->lock);
    w->items.push_back(service);
    w->senders.push_back(sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "");
    return sd_bus_reply_method_return(m, "");
}

int OnRegisterHost(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

int HostRegistered(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "b", 1);
}

int RegisteredItems(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto* w = static_cast<FakeWatcher*>(userdata);
    std::lock_guard<std::mutex> hold(w->lock);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& i : w->items)
        if (r >= 0)
            r = sd_bus_message_append(reply, "s", i.c_str());
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

int ProtocolVersion(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable kWatcher[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegisterItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", OnRegisterHost, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", HostRegistered, 0, 0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", RegisteredItems, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", ProtocolVersion, 0, 0),
    SD_BUS_SIGNAL("StatusNotifierItemRegistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierItemUnregistered", "s", 0),
    SD_BUS_SIGNAL("StatusNotifierHostRegistered", "", 0),
    SD_BUS_VTABLE_END,
};

// The item's ToolTip property, (icon name, pixmaps, title, text), read without blocking: the item
// answers from the Qt side, which runs only while this test pumps its events.
struct ToolTipRead {
    bool done = false;
    std::string error, title, text;
};

int OnToolTip(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* t = static_cast<ToolTipRead*>(userdata);
    t->done = true;
    if (const sd_bus_error* e = sd_bus_message_get_error(m)) {
        t->error = e->name ? e->name : "error";
        return 0;
    }
    const char *icon = nullptr, *title = nullptr, *text = nullptr;
    if (sd_bus_message_enter_container(m, 'v', "(sa(iiay)ss)") < 0 || sd_bus_message_enter_container(m, 'r', "sa(iiay)ss") < 0 ||
        sd_bus_message_read(m, "s", &icon) < 0 || sd_bus_message_skip(m, "a(iiay)") < 0 ||
        sd_bus_message_read(m, "ss", &title, &text) < 0) {
        t->error = "unexpected ToolTip signature";
        return 0;
    }
    t->title = title;
    t->text = text;
    return 0;
}

TEST(StatusItemBus, TwoMissedCallsShowInTheItemAtTheWatcher)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    PrivateDisplay screen;
    ASSERT_FALSE(screen.display().empty());
    FakeWatcher watcher;
    std::atomic<bool> stop{false};
    std::promise<bool> ready;
    std::thread serving([&] {
        auto desktop = SessionBus::openAddress(bus.address());
        bool ok = desktop &&
                  sd_bus_add_object_vtable(desktop->handle(), nullptr, "/StatusNotifierWatcher",
                                           "org.kde.StatusNotifierWatcher", kWatcher, &watcher) >= 0 &&
                  desktop->requestName("org.kde.StatusNotifierWatcher");
        ready.set_value(ok);
        while (ok && !stop)
            if (desktop->pump() == 0)
                sd_bus_wait(desktop->handle(), 20000);
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& t;
        ~Join()
        {
            stop = true;
            t.join();
        }
    } join{stop, serving};
    ASSERT_TRUE(ready.get_future().get());
    auto reader = SessionBus::openAddress(bus.address());
    ASSERT_TRUE(reader);

    // Qt finds the watcher on the session bus that it opens first.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::setenv("DISPLAY", screen.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    static int argc = 1;
    static char name[] = "orsavel_status_item_test";
    static char* argv[] = {name, nullptr};
    auto app = std::make_unique<QApplication>(argc, argv);
    QPixmap image(16, 16);
    image.fill(Qt::darkBlue);
    QApplication::setWindowIcon(QIcon(image)); // what the icon shows without a catalogue

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto pump = [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (reader->pump() == 0)
            sd_bus_wait(reader->handle(), 10000);
    };
    {
        View::QtViewFactory views;
        auto icon = views.makeStatusIcon("Orsavel");
        icon->setImageName("orsavel");
        icon->setToolTip("Orsavel");
        icon->show();
        while (watcher.First().first.empty() && std::chrono::steady_clock::now() < deadline)
            pump();
        auto [service, sender] = watcher.First();
        ASSERT_FALSE(service.empty()) << "the icon never registered an item";

        ApplicationBadge badge(nullptr, icon.get());
        badge.noteMissedCall(true, "Missed call", "Alice"); // in front: nothing
        badge.noteMissedCall(false, "Missed call", "Alice");
        badge.noteMissedCall(false, "Missed call", "Bob");
        EXPECT_EQ(badge.count(), 2);

        // The item is the service it named, or its sender when it named only a path.
        std::string path = "/StatusNotifierItem";
        if (service.front() == '/') {
            path = service;
            service = sender;
        }
        ToolTipRead read;
        while (std::chrono::steady_clock::now() < deadline) {
            read = ToolTipRead();
            sd_bus_slot* slot = nullptr;
            ASSERT_GE(sd_bus_call_method_async(reader->handle(), &slot, service.c_str(), path.c_str(),
                                               "org.freedesktop.DBus.Properties", "Get", OnToolTip, &read, "ss",
                                               "org.kde.StatusNotifierItem", "ToolTip"),
                      0);
            while (!read.done && std::chrono::steady_clock::now() < deadline)
                pump();
            sd_bus_slot_unref(slot);
            if (read.title.find("(2)") != std::string::npos || !read.error.empty())
                break;
            pump(); // Qt passes the new tool tip on from its own loop
        }
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.title, "Orsavel (2)");
    }
    app.reset();
}

} // namespace
