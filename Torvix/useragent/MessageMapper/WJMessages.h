#pragma once
// The display texts of the interface's registration message codes and of the core's result codes:
// a key per code (WJMessages.def) looked up in the client's string table; a key the table lacks
// is its own text.

#include <optional>
#include <string>

// The client's string table (main thread).
class IWJTextLookup {
public:
    virtual ~IWJTextLookup() = default;
    // The text of the key, or nothing when the table has no entry for it.
    virtual std::optional<std::string> localizedString(const std::string& key) const = 0;
};

class WJMessages {
public:
    // Not owned; null leaves every key as its own text. Set on the main thread at start-up.
    static void setTextLookup(const IWJTextLookup* lookup) { s_pLookup = lookup; }

    // Nothing for codes without a text (1004 and codes not in the table). The message argument
    // is not used.
    static std::optional<std::string> messageWithCode(int code, const std::string* message = nullptr);
    static std::optional<std::string> detailedMessageWithCode(int code, const std::string* message = nullptr);
    static std::string infoMessageWithCode(int code);
    static std::string errorMessageWithCode(int code);

    // The text of one of the interface's own keys ("kCallHoldFailed", "Voicemail"); the key itself
    // when the table has none.
    static std::string localizedString(const char* key);
    // The same text with its "%@" standing for `argument` (the table's way to place a name).
    static std::string localizedStringWith(const char* key, const std::string& argument);

    // The keys themselves, before the lookup.
    static const char* messageKey(int code);
    static const char* detailedMessageKey(int code);
    static const char* infoMessageKey(int code);
    static const char* errorMessageKey(int code);

private:
    static const IWJTextLookup* s_pLookup;
};
