#pragma once
// The interface's own settings: registered defaults lie under the user's values, which are kept in
// one XML file ($XDG_CONFIG_HOME/orsavel/userdefaults.xml). The file is written with mode 0600 in a
// folder of mode 0700 and replaced atomically, so a write cut short leaves the old file or the new
// one; it is read with a size limit, and a damaged file is moved aside and read as empty. Nothing
// secret is stored here in clear: callers store secrets only in their enciphered form. Given a
// writer (the store worker), the file is written there instead of on the caller's thread, which
// then never waits for the disk.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Client {

class StoreWorker;

class DefaultsValue {
public:
    using Data = std::vector<uint8_t>;
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;
    enum class Kind { String, Integer, Real, Boolean, Data, Array, Dictionary };

    DefaultsValue() : m_V(std::string()) {}
    DefaultsValue(std::string s) : m_V(std::move(s)) {}
    DefaultsValue(const char* s) : m_V(std::string(s)) {}
    DefaultsValue(int64_t i) : m_V(i) {}
    DefaultsValue(int i) : m_V(int64_t(i)) {}
    DefaultsValue(double d) : m_V(d) {}
    DefaultsValue(bool b) : m_V(b) {}
    DefaultsValue(Data d) : m_V(std::move(d)) {}
    DefaultsValue(Array a) : m_V(std::move(a)) {}
    DefaultsValue(Dictionary d) : m_V(std::move(d)) {}

    Kind kind() const { return static_cast<Kind>(m_V.index()); }
    template <class T> const T* get() const { return std::get_if<T>(&m_V); }
    bool operator==(const DefaultsValue& other) const { return m_V == other.m_V; }

private:
    std::variant<std::string, int64_t, double, bool, Data, Array, Dictionary> m_V;
};

class UserDefaults {
public:
    // Larger files are treated as damaged.
    static constexpr size_t kMaxFileBytes = 1024 * 1024;
    static constexpr int kMaxDepth = 32;

    // The file under $XDG_CONFIG_HOME (or ~/.config) /orsavel/; empty when neither is known.
    static std::string defaultPath();

    // Reads the file at once; a missing file is an empty set of values.
    explicit UserDefaults(std::string path);

    void registerDefaults(const DefaultsValue::Dictionary& defaults);
    std::optional<DefaultsValue> objectForKey(const std::string& key) const;
    // Each change is written to the file at once (a value set again unchanged writes nothing).
    void setObject(const std::string& key, DefaultsValue value);
    void removeObject(const std::string& key);

    std::string stringForKey(const std::string& key) const;   // "" when absent or not a text
    int64_t integerForKey(const std::string& key) const;      // 0 when absent; reals truncated
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;            // integers other than 0 are true
    DefaultsValue::Array arrayForKey(const std::string& key) const;
    DefaultsValue::Dictionary dictionaryForKey(const std::string& key) const;

    // Writes the user's values (not the registered ones); false when the file could not be written.
    // With a writer the write is queued there, true, and a failure is logged there.
    bool synchronize();
    // Every write from here on goes to the writer, in the order of the changes; one still queued
    // when the next change comes writes the values as they are then, so a burst of changes is one
    // write. Null writes on the caller's thread again. The writer outlives this object.
    void setWriter(StoreWorker* writer) { m_pWriter = writer; }
    const std::string& path() const { return m_Path; }
    // Where a damaged file was moved on reading; "" when none was.
    const std::string& damagedCopy() const { return m_Damaged; }

    // The XML form, exposed for tests.
    static std::string serialize(const DefaultsValue::Dictionary& values);
    static std::optional<DefaultsValue::Dictionary> parse(const std::string& text);

private:
    void Load();
    // The text in place of the file at path, whole; false, logged, when it cannot be.
    static bool WriteFile(const std::string& path, const std::string& text);

    std::string m_Path;
    std::string m_Damaged;
    DefaultsValue::Dictionary m_Values;
    DefaultsValue::Dictionary m_Registered;
    StoreWorker* m_pWriter = nullptr;
    // The text the writer is still to write; empty once its queued job has taken it.
    struct Unwritten {
        std::mutex lock;
        std::optional<std::string> text;
    };
    std::shared_ptr<Unwritten> m_pUnwritten = std::make_shared<Unwritten>();
};

} // namespace Client
