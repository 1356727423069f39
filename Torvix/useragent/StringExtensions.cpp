#include "useragent/StringExtensions.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "core/TextConversion.h"
#include "useragent/IcuFunctions.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The cleaning sets remove ASCII characters only, so filtering byte by byte never touches a byte
// of a multi-byte UTF-8 sequence.
std::string RemoveBytes(std::string_view text, std::string_view removed, bool removeLetters = false)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (removed.find(c) != std::string_view::npos)
            continue;
        if (removeLetters && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            continue;
        out += c;
    }
    return out;
}

constexpr std::string_view kExtensionRemoved = " {}[]_;:%^$&!?/\\|=<>'\"";
constexpr std::string_view kDomainRemoved = " (){}[]_,;:*%^$#@&!?/\\|=<>'\"";
// A colon and brackets stay: they carry a port and an IPv6 address.
constexpr std::string_view kServerRemoved = " (){},;*%^$#@&!?/\\|=<>'\"";
constexpr std::string_view kDialingRuleRemoved = " (){}[]_;:%^$#@&!?/\\|=<>'\".";
constexpr std::string_view kSpecialRemoved = "(){}[]-_.;:%^$@&*!?/\\|=<>'\"";

// ASCII's blanks are the tab and the space; ICU is asked only about other characters, so that
// ASCII text never loads it. A character ICU cannot be asked about counts as no blank.
bool IsBlank(UChar32 c)
{
    if (c < 0x80)
        return c == '\t' || c == ' ';
    const SIcuFunctions* icu = IcuFunctions();
    return icu != nullptr && icu->isBlank(c);
}

} // namespace

std::string CString::stringWithSCString(Utils::CStringW text)
{
    if (text.IsEmpty())
        return {};
    const Utils::CStringA utf8 = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(text));
    return std::string(static_cast<const char*>(utf8));
}

std::optional<Utils::CStringW> CString::CStringWithNSString(const std::string* text)
{
    if (text == nullptr)
        return Utils::CStringW();
    return CStringWithNSString(std::string_view(*text));
}

std::optional<Utils::CStringW> CString::CStringWithNSString(std::string_view text)
{
    if (text.empty())
        return Utils::CStringW();
    if (text.size() > static_cast<size_t>(INT32_MAX)) {
        WJCoreLogger::logErrorInMethod("+[CString CStringWithNSString:]", "Text of %zu bytes refused.\n", text.size());
        return std::nullopt;
    }
    // ASCII is valid UTF-8 and its own compatibility composition: no decoder or normaliser needed
    // (device names and numbers at start-up would otherwise load the normaliser's data).
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return Utils::UTF8ToUnicode(text.data(), static_cast<int>(text.size()));
    const SIcuFunctions* icu = IcuFunctions();
    if (icu == nullptr) {
        WJCoreLogger::logErrorInMethod("+[CString CStringWithNSString:]", "No normaliser: ICU cannot be loaded\n");
        return std::nullopt;
    }
    // Strict decoding: a malformed sequence is an error, never a replacement character.
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    icu->strFromUTF8WithSub(nullptr, 0, &units, text.data(), static_cast<int32_t>(text.size()), U_SENTINEL, nullptr,
                            &status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
        status = U_ZERO_ERROR;
    std::vector<UChar> decoded(static_cast<size_t>(units));
    if (U_SUCCESS(status))
        icu->strFromUTF8WithSub(decoded.data(), units, nullptr, text.data(), static_cast<int32_t>(text.size()),
                                U_SENTINEL, nullptr, &status);
    if (U_FAILURE(status)) {
        WJCoreLogger::logErrorInMethod("+[CString CStringWithNSString:]", "Text of %zu bytes is not UTF-8: refused.\n",
                                       text.size());
        return std::nullopt;
    }
    const UNormalizer2* nfkc = icu->getNFKCInstance(&status);
    if (U_FAILURE(status) || nfkc == nullptr) {
        WJCoreLogger::logErrorInMethod("+[CString CStringWithNSString:]", "No normaliser: %s\n",
                                       icu->errorName(status));
        return std::nullopt;
    }
    // Compatibility forms may expand a character many times over: a short result is retried at the
    // length the first pass asked for.
    std::vector<UChar> normalized(decoded.size() + 16);
    int32_t length = icu->normalize(nfkc, decoded.data(), units, normalized.data(),
                                    static_cast<int32_t>(normalized.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        normalized.resize(static_cast<size_t>(length));
        length = icu->normalize(nfkc, decoded.data(), units, normalized.data(), length, &status);
    }
    int32_t bytes = 0;
    if (U_SUCCESS(status))
        icu->strToUTF8(nullptr, 0, &bytes, normalized.data(), length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
        status = U_ZERO_ERROR;
    std::string utf8(static_cast<size_t>(bytes), '\0');
    if (U_SUCCESS(status))
        icu->strToUTF8(utf8.data(), bytes, nullptr, normalized.data(), length, &status);
    if (U_FAILURE(status)) {
        WJCoreLogger::logErrorInMethod("+[CString CStringWithNSString:]", "Normalising failed: %s\n",
                                       icu->errorName(status));
        return std::nullopt;
    }
    return Utils::UTF8ToUnicode(utf8.data(), static_cast<int>(utf8.size()));
}

std::string RemoveCharacters::formatExtension(std::string_view text)
{
    return RemoveBytes(text, kExtensionRemoved);
}

std::string RemoveCharacters::formatDomainName(std::string_view text)
{
    return RemoveBytes(text, kDomainRemoved);
}

std::string RemoveCharacters::formatServerAddress(std::string_view text)
{
    return RemoveBytes(text, kServerRemoved);
}

std::string RemoveCharacters::formatDialingRuleSpecialCharacter(std::string_view text)
{
    return RemoveBytes(text, kDialingRuleRemoved, true);
}

std::string RemoveCharacters::removeSpecialCharacters(std::string_view text)
{
    return RemoveBytes(text, kSpecialRemoved);
}

bool RemoveCharacters::isEqualToStringIgnoringSpecialCharacters(std::string_view text, std::string_view other)
{
    return removeSpecialCharacters(text) == removeSpecialCharacters(other);
}

std::string RemoveCharacters::trim(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !IsBlank(c))
            break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = bytes[--previous];
        // U8_PREV, with ICU asked only for a character that is not ASCII.
        if (!U8_IS_SINGLE(c)) {
            const SIcuFunctions* icu = IcuFunctions();
            c = icu != nullptr ? icu->prevCharSafeBody(bytes, start, &previous, c, -1) : -1;
        }
        if (c < 0 || !IsBlank(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string RemoveCharacters::removeCharacterInArray(std::string_view text, const std::vector<std::string>& characters)
{
    std::string out(text);
    for (const std::string& character : characters) {
        if (character.empty())
            continue;
        for (size_t at = out.find(character); at != std::string::npos; at = out.find(character, at))
            out.erase(at, character.size());
    }
    return out;
}
