/*
 * Turns callbacks of the user agent into notifications. The callback bodies are generated from one
 * definition list and the table of notification contents from another; each body hands its
 * arguments to Deliver, which looks up the table row, sorts the arguments by type and posts the
 * result. Nothing is kept between calls.
 */
#include "Client/platform/WJUserAgentDelegate.h"

#include <cstring>
#include <vector>

#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// One row for each UA_NOTE entry. A callback without a row makes respondsTo false, and Deliver
// returns without posting.
const NoteRow kNoteRows[] = {
#define UA_NOTE(callback, object, key1, key2, localize)                                                         \
    {UserAgentDelegate::Callback::callback, NoteObject::object, key1, key2, localize},
#include "Client/platform/DelegateNotifications.def"
#undef UA_NOTE
};

// What the arguments of one callback hold, sorted by kind.
struct Gathered {
    // The pointers borrow the arguments of the running Deliver call and stay null for kinds the
    // callback does not have.
    UserAgent* agent = nullptr;
    const WJCallRef* call = nullptr;
    const WJAudioDeviceRef* device = nullptr;
    const WJAccountRef* account = nullptr;
    const WJError* error = nullptr;
    std::vector<std::any> values; // the others, in order
};

// The overload is picked by the argument's type. A second argument of a pointer kind would replace
// the first, while plain values are appended.
void Take(Gathered& g, UserAgent* agent) { g.agent = agent; }
void Take(Gathered& g, const WJCallRef& call) { g.call = &call; }
void Take(Gathered& g, const WJAudioDeviceRef& device) { g.device = &device; }
void Take(Gathered& g, const WJAccountRef& account) { g.account = &account; }
void Take(Gathered& g, const WJError& error) { g.error = &error; }
void Take(Gathered& g, const std::string& text) { g.values.emplace_back(text); }
void Take(Gathered& g, bool value) { g.values.emplace_back(value); }
void Take(Gathered& g, int value) { g.values.emplace_back(value); }
void Take(Gathered& g, WJSize value) { g.values.emplace_back(value); }
void Take(Gathered& g, const WJCameraList& value) { g.values.emplace_back(value); }

} // namespace

const NoteRow* noteRow(UserAgentDelegate::Callback callback)
{
    for (const auto& entry : kNoteRows)
        if (entry.callback == callback)
            return &entry;
    return nullptr;
}

template <class... A>
void WJUserAgentDelegate::Deliver(Callback callback, const A&... args)
{
    const NoteRow* entry = noteRow(callback);
    const char* name = notificationName(callback);
    if (!entry || !name || !*name)
        return;
    // The fold below runs from left to right, so the plain values keep the order of the callback's
    // parameters. The name is then looked up before the post, because listeners run inside it.
    Gathered g;
    (Take(g, args), ...);
    if (entry->localize && g.call)
        m_Calls.localizeRemoteAddress(*g.call);

    Notification n;
    n.name = name;
    switch (entry->object) {
    case NoteObject::Nil: break;
    case NoteObject::Agent: n.object = g.agent; break;
    case NoteObject::Call: if (g.call) n.object = *g.call; break;
    case NoteObject::Device: if (g.device) n.object = *g.device; break;
    case NoteObject::Account: if (g.account) n.object = *g.account; break;
    case NoteObject::Self: n.object = static_cast<UserAgentDelegate*>(this); break;
    // The text is not used up here: next still starts at 0, so the same value can also go out
    // under a key.
    case NoteObject::Text: if (!g.values.empty()) n.object = g.values.front(); break;
    }
    // Counts only the plain values handed out. With the call id as first key, the second key still
    // gets the first value.
    size_t next = 0;
    for (const char* key : {entry->key1, entry->key2}) {
        if (!*key)
            continue;
        if (std::strcmp(key, kWJLocalizedErrorDescriptionKey) == 0) {
            n.userInfo[key] = g.error ? g.error->localizedDescription : std::string();
            // The user reads the sentence; the code behind it is the log's.
            if (g.error)
                WJCoreLogger::logErrorInMethod("WJUserAgentDelegate", "Error %d of %s shown as \"%s\"\n", g.error->code,
                                               g.error->domain.c_str(), g.error->localizedDescription.c_str());
        } else if (std::strcmp(key, kWJCallIdKey) == 0) {
            n.userInfo[key] = g.call ? m_Calls.callId(*g.call) : -1;
        } else if (next < g.values.size()) {
            // The type is tested before the cast because any_cast throws on a mismatch.
            std::any value = g.values[next++];
            // The reason arrives as an int and is handed on unsigned.
            if (std::strcmp(key, kUserLogiFailReason) == 0 && value.type() == typeid(int))
                value = static_cast<unsigned>(std::any_cast<int>(value));
            n.userInfo[key] = std::move(value);
        }
    }
    m_Center.post(n);
}

// UA_PASS puts a comma before each argument, so a callback without parameters expands to a plain
// Deliver(Callback::name).
#define UA_CALLBACK(name, selector, notification, args)                                                        \
    void WJUserAgentDelegate::name(UA_PARAMS args) { Deliver(Callback::name UA_PASS args); }
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK

} // namespace Client
