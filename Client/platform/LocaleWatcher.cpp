/*
 * Follows the locale set in the user's locale.conf and the one systemd's locale1 announces, and
 * posts a notification when the one in force changes. A thread of its own waits in Run for the
 * bus, for inotify and for the stop signal. Its handlers update m_UserLocale and m_SystemLocale,
 * and Decide picks between them, the user's first. Once the thread runs, these and m_Decided
 * belong to it, while m_Current is changed only in tasks posted to the run loop.
 */
#include "Client/platform/LocaleWatcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "Client/platform/LocaleInteractor.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// locale1 uses one string for its bus name and its interface.
constexpr const char* kLocale1 = "org.freedesktop.locale1";
constexpr const char* kLocale1Path = "/org/freedesktop/locale1";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
// locale1's answers are small; more entries than locale variables exist are not read.
constexpr size_t kMaxAssignments = 64;
// Bounds the blocking Get in AskSystemLocale, and with it how long that call can hold up the
// thread's stop.
constexpr uint64_t kCallTimeoutMicroseconds = 2'000'000;

// Carriage returns go too, so a file with CRLF line ends reads the same.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

// Reads an "as" array into the list, bounded; false on a malformed message.
bool ReadStrings(sd_bus_message* m, std::vector<std::string>& out)
{
    if (sd_bus_message_enter_container(m, 'a', "s") < 0)
        return false;
    const char* s = nullptr;
    int r;
    // Entries past the limit are still read, only not stored: the array can be left only once it
    // has been read to its end.
    while ((r = sd_bus_message_read(m, "s", &s)) > 0)
        if (out.size() < kMaxAssignments)
            out.emplace_back(s);
    return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

} // namespace

// Cuts off encoding and modifier: "de_DE.UTF-8" gives "de_DE", "sr_RS@latin" gives "sr_RS", and
// "C.UTF-8" becomes "C" and so gives an empty string.
std::string localeNameOf(const std::string& value)
{
    const std::string name = value.substr(0, value.find_first_of(".@"));
    // "C" and "POSIX" name no language.
    return name == "C" || name == "POSIX" ? std::string() : name;
}

// The first variable that is set and not empty decides. With LC_ALL=C and LANG=de_DE.UTF-8 the
// result is "en_US", since LANG is not looked at.
std::string environmentLocaleName()
{
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(variable);
        if (!value || !*value)
            continue;
        const std::string name = localeNameOf(value);
        if (name.empty())
            break;
        return name;
    }
    return "en_US";
}

// The order of the keys counts, not that of the list: LANG=de_DE.UTF-8 followed by
// LC_TIME=en_GB.UTF-8 gives "en_GB". An entry that names no language is passed over, so LC_TIME=C
// with LANG=fr_FR gives "fr_FR". Empty when nothing fits.
std::string LocaleWatcher::localeOf(const std::vector<std::string>& assignments)
{
    for (const char* key : {"LC_ALL", "LC_TIME", "LANG"}) {
        const std::string prefix = std::string(key) + "=";
        for (const std::string& a : assignments)
            if (a.compare(0, prefix.size(), prefix) == 0) {
                const std::string name = localeNameOf(a.substr(prefix.size()));
                if (!name.empty())
                    return name;
            }
    }
    return {};
}

// Returns KEY=value entries with blanks and quotes removed. No value means that the file is
// missing, too large or cannot be opened; a file without usable lines gives an empty list.
std::optional<std::vector<std::string>> LocaleWatcher::readLocaleFile(const std::string& path)
{
    struct stat info {};
    // Tested before opening, because opening a FIFO could block.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || size_t(info.st_size) > kMaxFileSize)
        return std::nullopt;
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::vector<std::string> out;
    std::string line;
    size_t read = 0;
    // The size is counted again while reading, as the file can grow after the stat. The extra 1
    // stands for the newline.
    while (std::getline(in, line) && (read += line.size() + 1) <= kMaxFileSize) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // Needs two characters, so that a lone quote is not taken for both the opening and the
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Trimming the key turns "LANG = x" into "LANG=x", the form whose prefix localeOf
        // compares.
        if (out.size() < kMaxAssignments)
            out.push_back(Trim(line.substr(0, eq)) + "=" + value);
    }
    return out;
}

LocaleWatcher::LocaleWatcher(RunLoop& loop, NotificationCenter& center, std::string current, Sources sources)
    : m_Loop(loop), m_Center(center), m_Current(std::move(current)), m_Sources(std::move(sources)), m_Decided(m_Current)
{
    // XDG_CONFIG_HOME counts only as an absolute path; otherwise HOME is used. With neither, the
    // path stays empty and no folder is watched.
    if (m_Sources.userFile.empty()) {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        const char* home = std::getenv("HOME");
        if (config && *config == '/')
            m_Sources.userFile = std::string(config) + "/locale.conf";
        else if (home && *home)
            m_Sources.userFile = std::string(home) + "/.config/locale.conf";
    }
    if (const size_t slash = m_Sources.userFile.rfind('/'); slash != std::string::npos) {
        m_Folder = m_Sources.userFile.substr(0, slash);
        m_FileName = m_Sources.userFile.substr(slash + 1);
    }
    // What the file says now is where a change starts from.
    if (auto file = readLocaleFile(m_Sources.userFile))
        if (std::string name = localeOf(*file); !name.empty())
            m_UserLocale = name;
    // Without this descriptor the thread could not be told to stop, so on failure none is started.
    m_Stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_Stop < 0) {
        WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "No locale watch: eventfd failed (%d)\n", errno);
        return;
    }
    // Bus and folder watch are set up before the thread starts. From then on the thread alone uses
    // the connection, which sd-bus does not allow two threads to share at once.
    m_BusReady = OpenBus();
    WatchFolder();
    m_Thread = std::thread([this] { Run(); });
}

// Must run on the run loop's thread, so that no posted task is already past its check of the alive
// flag.
LocaleWatcher::~LocaleWatcher()
{
    *m_pAlive = false;
    if (m_Thread.joinable()) {
        const uint64_t one = 1;
        if (::write(m_Stop, &one, sizeof one) != sizeof one)
            WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "Could not wake the locale watch (%d)\n", errno);
        // Only after the join are the bus and the descriptors out of use and free to be closed.
        m_Thread.join();
    }
    if (m_pBus)
        sd_bus_flush_close_unref(m_pBus);
    if (m_Inotify >= 0)
        ::close(m_Inotify);
    if (m_Stop >= 0)
        ::close(m_Stop);
}

bool LocaleWatcher::OpenBus()
{
    sd_bus* bus = nullptr;
    int r;
    if (m_Sources.systemBusAddress.empty()) {
        r = sd_bus_open_system(&bus);
    } else {
        r = sd_bus_new(&bus);
        // The chain stops at the first failing step and leaves its error in r. The bus client
        // setting makes sd-bus greet the daemon, which a message bus requires before other
        // traffic.
        if (r >= 0 && ((r = sd_bus_set_address(bus, m_Sources.systemBusAddress.c_str())) < 0 ||
                       (r = sd_bus_set_bus_client(bus, 1)) < 0 || (r = sd_bus_start(bus)) < 0)) {
            sd_bus_unref(bus);
            bus = nullptr;
        }
    }
    if (r < 0 || !bus) {
        WJCoreLogger::logWarnInMethod(__PRETTY_FUNCTION__, "No system bus for the locale's changes: %d\n", r);
        return false;
    }
    // No slot is asked for, so the match lives as long as the bus. The handler runs inside
    // sd_bus_process, on the watch thread.
    r = sd_bus_match_signal(
        bus, nullptr, kLocale1, kLocale1Path, kProperties, "PropertiesChanged",
        [](sd_bus_message* m, void* self, sd_bus_error*) { return LocaleWatcher::OnPropertiesChanged(m, self); }, this);
    if (r < 0) {
        WJCoreLogger::logWarnInMethod(__PRETTY_FUNCTION__, "The locale's changes are not heard: %d\n", r);
        sd_bus_flush_close_unref(bus);
        return false;
    }
    m_pBus = bus;
    return true;
}

void LocaleWatcher::WatchFolder()
{
    if (m_Folder.empty())
        return;
    // Non-blocking, so that Run can read until nothing is left without getting stuck.
    m_Inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_Inotify < 0)
        return;
    // The folder, not the file: editors replace the file, and it may come and go.
    m_Watch = ::inotify_add_watch(m_Inotify, m_Folder.c_str(),
                                  IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_DELETE_SELF);
    if (m_Watch < 0)
        WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "The user's locale file is not watched (%d)\n", errno);
}

// Each round builds the poll set anew, because the bus can drop out along the way. The stop
// descriptor always has index 0; the others follow if present.
void LocaleWatcher::Run()
{
    pthread_setname_np(pthread_self(), kThreadName);
    for (;;) {
        pollfd fds[3] = {{m_Stop, POLLIN, 0}, {-1, 0, 0}, {-1, 0, 0}};
        nfds_t n = 1;
        int timeout = -1;
        if (m_pBus) {
            const int events = sd_bus_get_events(m_pBus);
            if (events >= 0) {
                fds[n++] = {sd_bus_get_fd(m_pBus), short(events), 0};
                // The bus's own deadline (a call waiting for its answer), never a tick of ours.
                uint64_t until = 0;
                // The deadline is an absolute CLOCK_MONOTONIC time in microseconds, and UINT64_MAX
                // means none.
                if (sd_bus_get_timeout(m_pBus, &until) >= 0 && until != UINT64_MAX) {
                    timespec now {};
                    clock_gettime(CLOCK_MONOTONIC, &now);
                    const uint64_t at = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
                    // Rounded up to whole milliseconds: 1500 microseconds left gives 2. Rounding
                    // down would wake the poll early and make it spin until the deadline.
                    timeout = until <= at ? 0 : int(std::min<uint64_t>((until - at + 999) / 1000, INT_MAX));
                }
            }
        }
        // Index 1 without a bus, 2 with one.
        const nfds_t inotifyAt = n;
        if (m_Watch >= 0)
            fds[n++] = {m_Inotify, POLLIN, 0};
        if (::poll(fds, n, timeout) < 0 && errno != EINTR) {
            WJCoreLogger::logErrorInMethod(__PRETTY_FUNCTION__, "The locale watch stops: poll failed (%d)\n", errno);
            return;
        }
        if (fds[0].revents)
            return;
        // Processed on every wake, whatever its revents say, since a passed deadline needs
        // handling too.
        if (m_pBus) {
            // Bounded: a flood of messages cannot keep the watch from its stop.
            for (int i = 0; i < 64; ++i) {
                const int r = sd_bus_process(m_pBus, nullptr);
                if (r < 0) {
                    WJCoreLogger::logWarnInMethod(__PRETTY_FUNCTION__, "The system bus went: %d\n", r);
                    sd_bus_flush_close_unref(m_pBus);
                    // Null keeps later rounds and the destructor away from the closed bus. The
                    // file watch carries on.
                    m_pBus = nullptr;
                    m_BusReady = false;
                    break;
                }
                if (r == 0)
                    break;
            }
        }
        if (m_Watch >= 0 && (fds[inotifyAt].revents & POLLIN)) {
            alignas(inotify_event) char buffer[4096];
            // Gathers a burst of events into one reading of the file.
            bool ours = false;
            ssize_t got;
            while ((got = ::read(m_Inotify, buffer, sizeof buffer)) > 0)
                for (char* at = buffer; at < buffer + got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    // These events concern the folder itself and carry no file name.
                    if ((e->mask & (IN_DELETE_SELF | IN_IGNORED)) != 0)
                        ours = true;
                    else if (e->len > 0 && m_FileName == e->name)
                        ours = true;
                    // Records vary in length: len counts the name together with its padding.
                    at += sizeof(inotify_event) + e->len;
                }
            if (ours)
                UserFileChanged();
        }
    }
}

// The body is an interface name, a dictionary of changed values and a list of names without
// values, and has to be read in that order. A malformed message is dropped. Returning 0 lets other
// handlers see the signal.
int LocaleWatcher::OnPropertiesChanged(sd_bus_message* m, void* userdata)
{
    auto* self = static_cast<LocaleWatcher*>(userdata);
    const char* interface = nullptr;
    if (sd_bus_message_read(m, "s", &interface) < 0 || !interface || std::string(interface) != kLocale1)
        return 0;
    // The changed properties with their values, then the ones only named.
    std::optional<std::vector<std::string>> locale;
    bool invalidated = false;
    if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
        return 0;
    int r;
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read(m, "s", &name) < 0)
            return 0;
        if (name && std::string(name) == "Locale") {
            std::vector<std::string> values;
            if (sd_bus_message_enter_container(m, 'v', "as") < 0 || !ReadStrings(m, values) ||
                sd_bus_message_exit_container(m) < 0)
                return 0;
            locale = std::move(values);
        } else if (sd_bus_message_skip(m, "v") < 0) {
            // A value of no interest must still be skipped, or the entry could not be left.
            return 0;
        }
        if (sd_bus_message_exit_container(m) < 0)
            return 0;
    }
    if (r < 0 || sd_bus_message_exit_container(m) < 0)
        return 0;
    std::vector<std::string> names;
    if (ReadStrings(m, names))
        for (const std::string& n : names)
            invalidated = invalidated || n == "Locale";
    // The service may only announce that the value changed, without sending it; then it is
    // fetched.
    if (!locale && invalidated)
        locale = self->AskSystemLocale();
    if (locale)
        self->SystemLocaleChanged(std::move(*locale));
    return 0;
}

// Blocks the watch thread until the answer or the time limit. No value means no bus, no answer or
// a malformed one; an empty list is a valid answer.
std::optional<std::vector<std::string>> LocaleWatcher::AskSystemLocale()
{
    if (!m_pBus)
        return std::nullopt;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    std::optional<std::vector<std::string>> out;
    if (sd_bus_message_new_method_call(m_pBus, &call, kLocale1, kLocale1Path, kProperties, "Get") >= 0 &&
        sd_bus_message_append(call, "ss", kLocale1, "Locale") >= 0 &&
        sd_bus_call(m_pBus, call, kCallTimeoutMicroseconds, &error, &reply) >= 0) {
        std::vector<std::string> values;
        if (sd_bus_message_enter_container(reply, 'v', "as") >= 0 && ReadStrings(reply, values))
            out = std::move(values);
    } else {
        WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "The system's locale is not known: %s\n",
                                       error.message ? error.message : "no answer");
    }
    // Reached on success and failure alike; the unref calls accept the pointers that stayed null.
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    sd_bus_message_unref(reply);
    return out;
}

void LocaleWatcher::SystemLocaleChanged(std::vector<std::string> assignments)
{
    const std::string name = localeOf(assignments);
    // May be an empty string, which means heard but naming no language. That differs from no
    // value, which means not heard yet and makes UserFileChanged ask.
    m_SystemLocale = name;
    Decide();
}

// A file that is gone or names no language counts as no user setting. Saving it with the same
// locale ends at the comparison.
void LocaleWatcher::UserFileChanged()
{
    std::optional<std::string> now;
    if (auto file = readLocaleFile(m_Sources.userFile))
        if (std::string name = localeOf(*file); !name.empty())
            now = name;
    if (now == m_UserLocale)
        return;
    m_UserLocale = now;
    // The user's own setting gone: the system's holds again, asked for when not heard yet.
    if (!m_UserLocale && !m_SystemLocale)
        if (auto system = AskSystemLocale())
            m_SystemLocale = localeOf(*system);
    Decide();
}

// With fr_FR in the user's file, a system change to de_DE still yields fr_FR, equal to m_Decided,
// so nothing is posted. If neither source names a locale, the last one stays.
void LocaleWatcher::Decide()
{
    std::string name = m_UserLocale ? *m_UserLocale : m_SystemLocale.value_or("");
    if (name.empty() || name == m_Decided)
        return;
    m_Decided = name;
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, "The session's locale is now %s\n", name.c_str());
    // The task can run after this object is gone, so it takes its own copies of the name and the
    // flag pointer and tests the flag before touching a member.
    m_Loop.post([this, alive = m_pAlive, name] {
        if (!*alive || name == m_Current)
            return;
        m_Current = name;
        Note::CurrentLocaleDidChange::post(m_Center, {.kLocale = name});
    });
}

} // namespace Client
