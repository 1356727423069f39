/*
 * Keeps settings as typed values in memory, turns them into a small XML text and back, and, given
 * a path, carries changes into one file. Construction loads the file through parse and Reader. The
 * setters change the user's map and call synchronize, which serializes the whole map and hands the
 * text to WriteFile, directly or in a job on the writer. The typed getters go through objectForKey
 * and convert what it returns. The text waiting for the writer sits in a locked block that the
 * object shares with the job; the maps have no lock, so the job never touches them.
 */
#include "Client/platform/UserDefaults.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Client/platform/AtomicFile.h"
#include "Client/platform/StoreWorker.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

namespace {

// Needed for keys as well as strings: Reader::Text stops at the next opening angle bracket and
// takes an ampersand as the start of an entity, so either one written raw would break the reading.
void Escape(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

// Recurses through arrays and dictionaries. Dictionaries are ordered maps, so equal values give
// the same text.
void Write(std::string& out, const DefaultsValue& v)
{
    static const char* hex = "0123456789abcdef";
    switch (v.kind()) {
    case DefaultsValue::Kind::String:
        out += "<string>";
        Escape(out, *v.get<std::string>());
        out += "</string>";
        break;
    case DefaultsValue::Kind::Integer:
        out += "<integer>" + std::to_string(*v.get<int64_t>()) + "</integer>";
        break;
    case DefaultsValue::Kind::Real: {
        char buf[64];
        // Without a precision, to_chars gives the shortest text that reads back as the same
        // double, whatever the locale: 0.1 is written as 0.1. That is far shorter than the buffer,
        // so the result is not checked.
        auto res = std::to_chars(buf, buf + sizeof buf, *v.get<double>());
        out += "<real>" + std::string(buf, res.ptr) + "</real>";
        break;
    }
    case DefaultsValue::Kind::Boolean:
        out += *v.get<bool>() ? "<true/>" : "<false/>";
        break;
    case DefaultsValue::Kind::Data:
        out += "<data>";
        for (uint8_t b : *v.get<DefaultsValue::Data>()) {
            // High half first: byte 175 has the halves 10 and 15 and becomes af.
            out += hex[b >> 4];
            out += hex[b & 15];
        }
        out += "</data>";
        break;
    case DefaultsValue::Kind::Array:
        out += "<array>";
        for (const auto& e : *v.get<DefaultsValue::Array>())
            Write(out, e);
        out += "</array>";
        break;
    case DefaultsValue::Kind::Dictionary:
        out += "<dict>";
        for (const auto& [k, e] : *v.get<DefaultsValue::Dictionary>()) {
            out += "<key>";
            Escape(out, k);
            out += "</key>";
            Write(out, e);
        }
        out += "</dict>";
        break;
    }
}

// A strict reader of exactly what Write produces (whitespace between elements allowed).
class Reader {
public:
    // Keeps a reference to the text, which must outlive the reader.
    explicit Reader(const std::string& text) : m_T(text) {}

    // Moves on past the literal only when it matches; on a mismatch only whitespace has been
    // skipped, so callers can try one literal after another. A text that ends too early compares
    // unequal.
    bool Expect(const char* literal)
    {
        SkipSpace();
        size_t n = std::strlen(literal);
        if (m_T.compare(m_P, n, literal) != 0)
            return false;
        m_P += n;
        return true;
    }
    bool Peek(const char* literal)
    {
        SkipSpace();
        return m_T.compare(m_P, std::strlen(literal), literal) == 0;
    }
    bool AtEnd()
    {
        SkipSpace();
        return m_P == m_T.size();
    }
    // Text up to the next '<', entities decoded.
    std::optional<std::string> Text()
    {
        // Whitespace is not skipped here, so blanks at either end of a stored string survive.
        // Running out of text is no failure at this point; the caller's Expect for the closing
        // element then refuses it.
        std::string out;
        while (m_P < m_T.size() && m_T[m_P] != '<') {
            char c = m_T[m_P];
            if (c == '&') {
                static const std::pair<const char*, char> entities[] = {
                    {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
                bool found = false;
                for (const auto& [name, ch] : entities) {
                    size_t n = std::strlen(name);
                    if (m_T.compare(m_P, n, name) == 0) {
                        out += ch;
                        m_P += n;
                        found = true;
                        break;
                    }
                }
                // An ampersand that starts none of the listed entities, numeric references among
                // them, makes the whole text unreadable.
                if (!found)
                    return std::nullopt;
                continue;
            }
            out += c;
            ++m_P;
        }
        return out;
    }

    std::optional<DefaultsValue> Value(int depth)
    {
        // Bounds the recursion, so a deeply nested file cannot exhaust the stack. Entries of the
        // outermost dictionary have depth 1 and depth 32 is still read.
        if (depth > UserDefaults::kMaxDepth)
            return std::nullopt;
        if (Expect("<true/>"))
            return DefaultsValue(true);
        if (Expect("<false/>"))
            return DefaultsValue(false);
        if (Expect("<string>")) {
            auto t = Text();
            if (!t || !Expect("</string>"))
                return std::nullopt;
            return DefaultsValue(std::move(*t));
        }
        if (Expect("<integer>")) {
            auto t = Text();
            int64_t i = 0;
            if (!t || t->empty() || !Expect("</integer>"))
                return std::nullopt;
            auto r = std::from_chars(t->data(), t->data() + t->size(), i);
            // The number must fill the element: 12x stops early and is refused, as is a value too
            // large for 64 bits.
            if (r.ec != std::errc() || r.ptr != t->data() + t->size())
                return std::nullopt;
            return DefaultsValue(i);
        }
        if (Expect("<real>")) {
            auto t = Text();
            double d = 0;
            if (!t || t->empty() || !Expect("</real>"))
                return std::nullopt;
            auto r = std::from_chars(t->data(), t->data() + t->size(), d);
            if (r.ec != std::errc() || r.ptr != t->data() + t->size())
                return std::nullopt;
            return DefaultsValue(d);
        }
        if (Expect("<data>")) {
            auto t = Text();
            // Two digits make a byte, so an odd count cannot be right; no digits at all give empty
            // data.
            if (!t || t->size() % 2 || !Expect("</data>"))
                return std::nullopt;
            DefaultsValue::Data bytes;
            for (size_t i = 0; i < t->size(); i += 2) {
                uint8_t b = 0;
                auto r = std::from_chars(t->data() + i, t->data() + i + 2, b, 16);
                // The end pointer is checked too, since in 1g the first digit alone would parse
                // without an error.
                if (r.ec != std::errc() || r.ptr != t->data() + i + 2)
                    return std::nullopt;
                bytes.push_back(b);
            }
            return DefaultsValue(std::move(bytes));
        }
        if (Expect("<array>")) {
            DefaultsValue::Array items;
            // Ends on broken input as well: when the text runs out, Value matches nothing and
            // returns nullopt.
            while (!Expect("</array>")) {
                auto v = Value(depth + 1);
                if (!v)
                    return std::nullopt;
                items.push_back(std::move(*v));
            }
            return DefaultsValue(std::move(items));
        }
        if (Expect("<dict>")) {
            auto d = DictBody(depth);
            if (!d)
                return std::nullopt;
            return DefaultsValue(std::move(*d));
        }
        return std::nullopt;
    }

    // After "<dict>": key and value pairs up to "</dict>".
    std::optional<DefaultsValue::Dictionary> DictBody(int depth)
    {
        DefaultsValue::Dictionary dict;
        while (!Expect("</dict>")) {
            if (!Expect("<key>"))
                return std::nullopt;
            auto key = Text();
            if (!key || !Expect("</key>"))
                return std::nullopt;
            auto v = Value(depth + 1);
            if (!v)
                return std::nullopt;
            // A key that appears twice keeps its last value.
            dict[*key] = std::move(*v);
        }
        return dict;
    }

private:
    void SkipSpace()
    {
        while (m_P < m_T.size() && (m_T[m_P] == ' ' || m_T[m_P] == '\n' || m_T[m_P] == '\t' || m_T[m_P] == '\r'))
            ++m_P;
    }
    const std::string& m_T;
    size_t m_P = 0;
};

const char* kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

bool MakePrivateFolder(const std::string& dir)
{
    if (dir.empty())
        return false;
    // Parents are made with the usual mode; our own folder is closed to others.
    size_t slash = dir.find_last_of('/');
    // Goes up to the topmost folder first, then makes each missing level on the way back. The
    // result for the parents is not needed, because mkdir below fails if its parent is missing.
    if (slash != std::string::npos && slash > 0)
        MakePrivateFolder(dir.substr(0, slash)) ;
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // EEXIST is also reported for a plain file of that name, so only stat shows that there is a
    // folder to write into.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

std::string UserDefaults::serialize(const DefaultsValue::Dictionary& values)
{
    std::string out = kHeader;
    out += "<defaults>";
    Write(out, DefaultsValue(values));
    out += "</defaults>\n";
    return out;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::parse(const std::string& text)
{
    Reader r(text);
    // The outer dictionary's opening element is consumed here because DictBody starts after it.
    // Anything but whitespace behind the closing element makes the whole text invalid.
    if (!r.Expect(kHeader) || !r.Expect("<defaults>") || !r.Expect("<dict>"))
        return std::nullopt;
    auto dict = r.DictBody(0);
    if (!dict || !r.Expect("</defaults>") || !r.AtEnd())
        return std::nullopt;
    return dict;
}

std::string UserDefaults::defaultPath()
{
    // A relative path in either variable is ignored, as it would depend on the working directory.
    // With an empty result the object works in memory only: the setters skip the write.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::string(home) + "/.config";
    if (base.empty())
        return {};
    return base + "/orsavel/userdefaults.xml";
}

UserDefaults::UserDefaults(std::string path) : m_Path(std::move(path)) { Load(); }

void UserDefaults::Load()
{
    // Any failure to open leaves the values empty and moves nothing aside. O_NOFOLLOW makes a
    // symbolic link in the file's place such a failure.
    int fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    std::string text;
    bool tooLong = false;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Checked before appending, so memory stays bounded however long the file is. Exactly
        // 1048576 bytes are accepted, one more is not.
        if (text.size() + size_t(n) > kMaxFileBytes) {
            tooLong = true;
            break;
        }
        text.append(buf, size_t(n));
    }
    ::close(fd);
    auto parsed = tooLong ? std::nullopt : parse(text);
    if (parsed) {
        m_Values = std::move(*parsed);
        return;
    }
    // Kept for a person to look at; the next write starts afresh.
    m_Damaged = m_Path + ".damaged-" + std::to_string(::time(nullptr));
    // A failed rename clears the name, so damagedCopy does not point to a file that was never
    // made.
    if (::rename(m_Path.c_str(), m_Damaged.c_str()) != 0)
        m_Damaged.clear();
    WJCoreLogger::logErrorInMethod("UserDefaults::Load", "User defaults file is damaged; moved aside to %s\n",
                                   m_Damaged.c_str());
}

void UserDefaults::registerDefaults(const DefaultsValue::Dictionary& defaults)
{
    // A key registered again takes the later value. These values stay in memory and are not part
    // of what synchronize writes.
    for (const auto& [k, v] : defaults)
        m_Registered[k] = v;
}

std::optional<DefaultsValue> UserDefaults::objectForKey(const std::string& key) const
{
    // The user's value wins whatever its kind. If it is an integer, stringForKey gives an empty
    // string and does not fall back to a registered text.
    if (auto it = m_Values.find(key); it != m_Values.end())
        return it->second;
    if (auto it = m_Registered.find(key); it != m_Registered.end())
        return it->second;
    return std::nullopt;
}

// A change goes to the file at once (with a writer, as soon as the writer gets to it; its end writes
// what is still queued), as the user expects of a setting changed: a program that is killed or
// quits by a path that never synchronises keeps it all the same.
void UserDefaults::setObject(const std::string& key, DefaultsValue value)
{
    auto it = m_Values.find(key);
    // Compares with the user's own value, not the registered one, so choosing a value equal to the
    // default still stores it. Kinds count too: integer 1 and true differ.
    if (it != m_Values.end() && it->second == value)
        return;
    m_Values[key] = std::move(value);
    if (!m_Path.empty())
        synchronize();
}

void UserDefaults::removeObject(const std::string& key)
{
    // A registered default for the key shows through again afterwards.
    if (m_Values.erase(key) != 0 && !m_Path.empty())
        synchronize();
}

std::string UserDefaults::stringForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    const std::string* s = v ? v->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

int64_t UserDefaults::integerForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    if (!v)
        return 0;
    if (auto i = v->get<int64_t>())
        return *i;
    // Both bounds lie just inside the 64-bit range, so the cast is always defined; NaN fails both
    // comparisons and gives 0. 2.9 gives 2 and -2.9 gives -2.
    if (auto d = v->get<double>())
        return (*d > -9.2e18 && *d < 9.2e18) ? int64_t(*d) : 0;
    if (auto b = v->get<bool>())
        return *b ? 1 : 0;
    if (auto s = v->get<std::string>()) {
        int64_t i = 0;
        // Reads leading digits only: 12abc gives 12. Text without a number in front, or with one
        // too large, leaves i at 0.
        std::from_chars(s->data(), s->data() + s->size(), i);
        return i;
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    if (!v)
        return 0;
    if (auto d = v->get<double>())
        return *d;
    return double(integerForKey(key));
}

bool UserDefaults::boolForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    if (v)
        if (auto b = v->get<bool>())
            return *b;
    // Other kinds count by their integer value: the text 1 is true, while the text yes and the
    // real 0.5 both come to 0 and are false.
    return integerForKey(key) != 0;
}

DefaultsValue::Array UserDefaults::arrayForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    const auto* a = v ? v->get<DefaultsValue::Array>() : nullptr;
    return a ? *a : DefaultsValue::Array();
}

DefaultsValue::Dictionary UserDefaults::dictionaryForKey(const std::string& key) const
{
    auto v = objectForKey(key);
    const auto* d = v ? v->get<DefaultsValue::Dictionary>() : nullptr;
    return d ? *d : DefaultsValue::Dictionary();
}

bool UserDefaults::synchronize()
{
    // Serialized on the caller's thread, so the writer gets a finished text and needs no access to
    // the maps.
    std::string text = serialize(m_Values);
    if (m_pWriter == nullptr)
        return WriteFile(m_Path, text);
    bool queued = false;
    {
        // Replaces a text still waiting. If three changes come before the job runs, the first
        // queues it, the other two only swap the text, and the third state is written once.
        std::lock_guard<std::mutex> hold(m_pUnwritten->lock);
        queued = m_pUnwritten->text.has_value();
        m_pUnwritten->text = std::move(text);
    }
    // The job captures a copy of the path and a share of the block, not this object, so it can
    // still run after the object is gone.
    if (!queued)
        m_pWriter->run([path = m_Path, unwritten = m_pUnwritten] {
            std::string text;
            {
                // The lock covers only the taking of the text and is released before the disk is
                // touched, so a caller in synchronize does not wait for the write.
                std::lock_guard<std::mutex> hold(unwritten->lock);
                text = std::move(*unwritten->text);
                // Moving from an optional leaves it engaged. Without the reset, the next
                // synchronize would believe a job is still queued and post none.
                unwritten->text.reset();
            }
            WriteFile(path, text);
        });
    return true;
}

bool UserDefaults::WriteFile(const std::string& path, const std::string& text)
{
    // A bare file name, or a file directly under the root, leaves no folder name and is refused.
    size_t slash = path.find_last_of('/');
    // A folder that is there already is left as it is: it may be a shared one (/tmp) named by the caller.
    if (slash == std::string::npos || !MakePrivateFolder(path.substr(0, slash)))
        return false;
    // The same limit as in Load: a larger file would be written now and moved aside as damaged at
    // the next start.
    if (text.size() > kMaxFileBytes) {
        WJCoreLogger::logErrorInMethod("UserDefaults::synchronize", "User defaults exceed %zu bytes; not written\n",
                                       size_t(kMaxFileBytes));
        return false;
    }
    // Replaced whole: a reader sees the old file or the whole new one.
    const bool ok = ReplaceFileAtomically(path, text, 0600);
    if (!ok)
        WJCoreLogger::logErrorInMethod("UserDefaults::synchronize", "Could not write user defaults: %s\n",
                                       std::strerror(errno));
    return ok;
}

} // namespace Client
