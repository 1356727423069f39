#pragma once
// Texts between the interface (UTF-8 strings) and the core (wide strings), and the cleaning of
// texts the user types. Stateless; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/StringW.h"

class CString {
public:
    // The core string as UTF-8; the empty string for an empty one.
    static std::string stringWithSCString(Utils::CStringW text);
    // The text normalised to compatibility composition (NFKC) as a core string; no text gives the
    // empty core string. Text that is not valid UTF-8 is refused (logged) rather than passed on.
    static std::optional<Utils::CStringW> CStringWithNSString(const std::string* text);
    static std::optional<Utils::CStringW> CStringWithNSString(std::string_view text);
};

class RemoveCharacters {
public:
    static std::string formatExtension(std::string_view text);
    static std::string formatDomainName(std::string_view text);
    static std::string formatServerAddress(std::string_view text);
    static std::string formatDialingRuleSpecialCharacter(std::string_view text);
    static std::string removeSpecialCharacters(std::string_view text);
    static bool isEqualToStringIgnoringSpecialCharacters(std::string_view text, std::string_view other);
    // Without blanks (space, tab and the other horizontal white space) at either end; line
    // breaks stay.
    static std::string trim(std::string_view text);
    // Every occurrence of each listed one-character text removed, in list order.
    static std::string removeCharacterInArray(std::string_view text, const std::vector<std::string>& characters);
};
