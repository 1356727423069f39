#pragma once
// Tells the interface when the session's locale for dates and times changes: it posts
// kCurrentLocaleDidChange (user information "kLocale", the new locale's name) on the main thread.
// Two sources, the user's own first: the user's locale file ($XDG_CONFIG_HOME/locale.conf, the
// form of /etc/locale.conf), and the system's locale (org.freedesktop.locale1's Locale property,
// announced by its PropertiesChanged on the system bus). A change that leaves the name as it was
// posts nothing.
//
// One thread of its own ("tLocaleWatch") owns its own connection to the system bus and an inotify
// descriptor on the file's folder, and blocks in poll() on them (and on its stop descriptor); it
// hands each new name to the run loop. Made and ended on the main thread; the destructor stops and
// joins the thread, after which no posted name is delivered.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Client/platform/Notifications.h"
#include "Client/platform/RunLoop.h"

struct sd_bus;
struct sd_bus_message;

namespace Client {

// The locale name of a locale variable's value ("de_DE.UTF-8@euro" gives "de_DE"); empty for none,
// "C" and "POSIX".
std::string localeNameOf(const std::string& value);
// The first of LC_ALL, LC_TIME and LANG of the process environment that names a locale, else
// "en_US".
std::string environmentLocaleName();

class LocaleWatcher {
public:
    static constexpr const char* kThreadName = "tLocaleWatch";
    // The locale file's size past which it is not read.
    static constexpr size_t kMaxFileSize = 64 * 1024;

    struct Sources {
        std::string systemBusAddress; // empty: the system bus
        std::string userFile;         // empty: $XDG_CONFIG_HOME/locale.conf (~/.config/locale.conf)
    };

    // current: the name the interface formats with now.
    LocaleWatcher(RunLoop& loop, NotificationCenter& center, std::string current, Sources sources = {});
    ~LocaleWatcher();
    LocaleWatcher(const LocaleWatcher&) = delete;
    LocaleWatcher& operator=(const LocaleWatcher&) = delete;

    // Whether the thread is listening on the bus (false without a system bus; the file is watched
    // all the same).
    bool watchesSystemBus() const { return m_BusReady.load(); }
    // The name posted last (or given), on the main thread.
    const std::string& currentLocale() const { return m_Current; }

    // The locale of "KEY=value" assignments (locale.conf's lines, locale1's Locale entries): LC_ALL,
    // then LC_TIME, then LANG; empty when none names one.
    static std::string localeOf(const std::vector<std::string>& assignments);
    // The assignments of a locale file (comments, blanks and quotes passed over); none when it cannot
    // be read or is too large.
    static std::optional<std::vector<std::string>> readLocaleFile(const std::string& path);

private:
    void Run();
    bool OpenBus();
    void WatchFolder();
    void UserFileChanged();
    void SystemLocaleChanged(std::vector<std::string> assignments);
    // Asks locale1 for its Locale property; none when it does not answer.
    std::optional<std::vector<std::string>> AskSystemLocale();
    void Decide();
    static int OnPropertiesChanged(sd_bus_message* m, void* self);

    RunLoop& m_Loop;
    NotificationCenter& m_Center;
    std::string m_Current; // main thread
    Sources m_Sources;
    std::string m_Folder, m_FileName;

    // The thread's own, from its start to its end.
    sd_bus* m_pBus = nullptr;
    int m_Inotify = -1;
    int m_Watch = -1;
    std::optional<std::string> m_UserLocale;   // the file's name, none while it names none
    std::optional<std::string> m_SystemLocale; // none until locale1 is heard
    std::string m_Decided;                     // what the thread handed over last

    int m_Stop = -1; // eventfd
    std::atomic<bool> m_BusReady{false};
    // Cleared by the destructor: a name still on its way to the loop is dropped.
    std::shared_ptr<std::atomic<bool>> m_pAlive = std::make_shared<std::atomic<bool>>(true);
    std::thread m_Thread;
};

} // namespace Client
