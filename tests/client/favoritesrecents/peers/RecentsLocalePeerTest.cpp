// The recent calls' ages worded again when the session's locale changes at run time, through the
// real locale watch: the system's locale announced by a stand-in of locale1 on a private system bus
// (dbus-daemon), with its value and, the other form, only named (asked for with Get); the user's own
// locale file written and removed. Another property's change, or the same locale again, redraws
// nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <systemd/sd-bus.h>
#include <thread>

#include "../../peers/PrivateBus.h"
#include "../TabsTestSupport.h"
#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/LocaleWatcher.h"
#include "Client/platform/SessionBus.h"

namespace {

using namespace Client;
using TabsTest::kNow;

// locale1 as the test says: its Locale property, and the two forms of its change announcement.
class FakeLocale1 {
public:
    explicit FakeLocale1(const std::string& address) : m_pBus(SessionBus::openAddress(address))
    {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("Locale", "as", &FakeLocale1::GetLocale, 0, SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
            SD_BUS_VTABLE_END,
        };
        m_bReady = m_pBus &&
                   sd_bus_add_object_vtable(m_pBus->handle(), nullptr, kPath, "org.freedesktop.locale1", vtable, this) >= 0 &&
                   m_pBus->requestName("org.freedesktop.locale1");
    }
    bool ready() const { return m_bReady; }
    void pump() { m_pBus->pump(); }
    // PropertiesChanged with the property and its value.
    void Changed(const char* property, std::vector<std::string> value)
    {
        sd_bus_message* m = Signal();
        sd_bus_message_open_container(m, 'a', "{sv}");
        sd_bus_message_open_container(m, 'e', "sv");
        sd_bus_message_append(m, "s", property);
        sd_bus_message_open_container(m, 'v', "as");
        AppendStrings(m, value);
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        sd_bus_message_close_container(m);
        sd_bus_message_append(m, "as", 0);
        Send(m);
    }
    // PropertiesChanged naming Locale only; its value is asked for.
    void Invalidated(std::vector<std::string> value)
    {
        m_Locale = std::move(value);
        sd_bus_message* m = Signal();
        sd_bus_message_append(m, "a{sv}", 0);
        sd_bus_message_append(m, "as", 1, "Locale");
        Send(m);
    }
    void Set(std::vector<std::string> value) { m_Locale = std::move(value); }

private:
    static constexpr const char* kPath = "/org/freedesktop/locale1";
    sd_bus_message* Signal()
    {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_signal(m_pBus->handle(), &m, kPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
        sd_bus_message_append(m, "s", "org.freedesktop.locale1");
        return m;
    }
    static void AppendStrings(sd_bus_message* m, const std::vector<std::string>& values)
    {
        sd_bus_message_open_container(m, 'a', "s");
        for (const auto& v : values)
            sd_bus_message_append(m, "s", v.c_str());
        sd_bus_message_close_container(m);
    }
    void Send(sd_bus_message* m)
    {
        sd_bus_send(m_pBus->handle(), m, nullptr);
        sd_bus_message_unref(m);
        sd_bus_flush(m_pBus->handle());
    }
    static int GetLocale(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* self, sd_bus_error*)
    {
        AppendStrings(reply, static_cast<FakeLocale1*>(self)->m_Locale);
        return 1;
    }
    std::unique_ptr<SessionBus> m_pBus;
    std::vector<std::string> m_Locale = {"LANG=en_US.UTF-8"};
    bool m_bReady = false;
};

class RecentsLocale : public TabsTest::Bench {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/orsavel-locale-XXXXXX";
        folder = ::mkdtemp(pattern);
        counter = ObserverToken(contacts->center(), contacts->center().addObserver(kCurrentLocaleDidChange, [this](const Notification&) {
            ++posted;
        }));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    // The ages as the list would word them in the locale.
    std::vector<std::string> AgesIn(const std::string& locale)
    {
        NotificationCenter none;
        LocaleInteractor words(none, contacts->finder->localizer(), locale, [this] { return now; }, "UTC");
        return {words.stringForSpeechDate(kNow - 7200), words.stringForSpeechDate(kNow - 3 * 86400)};
    }
    std::vector<std::string> Ages() { return Column(Recents(), "Call time"); }
    // Runs the main loop (and locale1's answers) until the list reads so; the watch's thread posts.
    bool ReadsIn(FakeLocale1& locale1, const std::string& locale)
    {
        const auto want = AgesIn(locale);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            locale1.pump();
            contacts->loop.runPending();
            if (Ages() == want)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "still " << ::testing::PrintToString(Ages()) << ", not " << ::testing::PrintToString(want);
        return false;
    }
    std::string folder;
    int posted = 0;
    ObserverToken counter;
};

TEST_P(RecentsLocale, AgesFollowTheSystemsAndTheUsersLocale)
{
    PrivateBus system;
    ASSERT_FALSE(system.address().empty());
    FakeLocale1 locale1(system.address());
    ASSERT_TRUE(locale1.ready());
    const std::string file = folder + "/locale.conf";
    LocaleWatcher watcher(contacts->loop, contacts->center(), "en_US", {system.address(), file});
    ASSERT_TRUE(watcher.watchesSystemBus());
    Recents();
    End(EndedCall("2001", "Ann", true, true, kNow - 7200, 60));
    End(EndedCall("2002", "Bob", false, true, kNow - 3 * 86400, 60));
    ASSERT_EQ(Ages(), AgesIn("en_US"));

    locale1.Set({"LANG=de_DE.UTF-8"});
    locale1.Changed("Locale", {"LANG=de_DE.UTF-8", "LC_MESSAGES=en_US.UTF-8"});
    ASSERT_TRUE(ReadsIn(locale1, "de_DE"));
    EXPECT_EQ(Ages()[1].rfind("Samstag, ", 0), 0u) << Ages()[1];
    EXPECT_EQ(watcher.currentLocale(), "de_DE");

    // Nothing of the locale changes: nothing is worded again.
    locale1.Changed("X11Layout", {});
    locale1.Invalidated({"LANG=de_DE.UTF-8"});
    // The user's own time format, then none: the system's again.
    std::ofstream(file) << "# the user's\nLC_TIME=\"fr_FR.UTF-8\"\n";
    ASSERT_TRUE(ReadsIn(locale1, "fr_FR"));
    EXPECT_EQ(Ages()[1].rfind("samedi, ", 0), 0u) << Ages()[1];
    std::filesystem::remove(file);
    ASSERT_TRUE(ReadsIn(locale1, "de_DE"));

    // A change only named is asked for.
    locale1.Invalidated({"LANG=en_GB.UTF-8"});
    ASSERT_TRUE(ReadsIn(locale1, "en_GB"));
    EXPECT_EQ(posted, 4); // de_DE, fr_FR, de_DE, en_GB
}

INSTANTIATE_TEST_SUITE_P(Headless, RecentsLocale, ::testing::Values("headless"),
                         [](const auto& info) { return info.param; });

} // namespace
