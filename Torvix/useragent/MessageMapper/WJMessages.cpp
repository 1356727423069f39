/*
 * Maps numeric codes to text keys through tables generated from WJMessages.def, then turns a key
 * into display text through the lookup set at start-up. Registration codes may have no text and
 * then yield nothing, whereas info and result codes fall back to a common key. The definition file
 * is included once per table, each time with a single row macro producing output.
 */
#include "useragent/MessageMapper/WJMessages.h"

const IWJTextLookup* WJMessages::s_pLookup = nullptr;

namespace {

#define WJ_NONE nullptr
// Every row macro starts out empty, so an include emits only the kind of row redefined just before
// it. A new kind of row needs its empty definition here as well.
#define WJ_MESSAGE_CODE(code, key, detailed)
#define WJ_INFO_TITLE(code, key)
#define WJ_INFO_TITLE_OTHERWISE(key)
#define WJ_RETURN_CODE(code, key)
#define WJ_RETURN_CODE_OTHERWISE(key)

struct MessageRow {
    int code;
    const char* key;
    const char* detailed;
};
constexpr MessageRow kMessageRows[] = {
#undef WJ_MESSAGE_CODE
#define WJ_MESSAGE_CODE(code, key, detailed) {code, key, detailed},
#include "useragent/MessageMapper/WJMessages.def"
#undef WJ_MESSAGE_CODE
#define WJ_MESSAGE_CODE(code, key, detailed)
};

struct KeyRow {
    int code;
    const char* key;
};
constexpr KeyRow kInfoRows[] = {
#undef WJ_INFO_TITLE
#define WJ_INFO_TITLE(code, key) {code, key},
#include "useragent/MessageMapper/WJMessages.def"
#undef WJ_INFO_TITLE
#define WJ_INFO_TITLE(code, key)
};
// The included file must supply exactly one such row, since its key becomes the whole initialiser.
constexpr const char* kInfoOtherwise =
#undef WJ_INFO_TITLE_OTHERWISE
#define WJ_INFO_TITLE_OTHERWISE(key) key
#include "useragent/MessageMapper/WJMessages.def"
    ;
#undef WJ_INFO_TITLE_OTHERWISE
// Emptied again so that the includes further down do not emit this key into their tables.
#define WJ_INFO_TITLE_OTHERWISE(key)

constexpr KeyRow kReturnRows[] = {
#undef WJ_RETURN_CODE
#define WJ_RETURN_CODE(code, key) {code, key},
#include "useragent/MessageMapper/WJMessages.def"
#undef WJ_RETURN_CODE
#define WJ_RETURN_CODE(code, key)
};
constexpr const char* kReturnOtherwise =
#undef WJ_RETURN_CODE_OTHERWISE
#define WJ_RETURN_CODE_OTHERWISE(key) key
#include "useragent/MessageMapper/WJMessages.def"
    ;

// Searches in table order, so the first of two rows with the same code wins.
const MessageRow* FindMessage(int code)
{
    for (const MessageRow& row : kMessageRows)
        if (row.code == code)
            return &row;
    return nullptr;
}

template <size_t N>
const char* FindKey(const KeyRow (&rows)[N], int code, const char* otherwise)
{
    for (const KeyRow& row : rows)
        if (row.code == code)
            return row.key;
    return otherwise;
}

} // namespace

// Null means either that the code has no row or that its row carries no key; callers cannot tell
// the two apart.
const char* WJMessages::messageKey(int code)
{
    const MessageRow* row = FindMessage(code);
    return row != nullptr ? row->key : nullptr;
}

const char* WJMessages::detailedMessageKey(int code)
{
    const MessageRow* row = FindMessage(code);
    return row != nullptr ? row->detailed : nullptr;
}

const char* WJMessages::infoMessageKey(int code)
{
    return FindKey(kInfoRows, code, kInfoOtherwise);
}

const char* WJMessages::errorMessageKey(int code)
{
    return FindKey(kReturnRows, code, kReturnOtherwise);
}

// The key must not be null, because it becomes the text itself when there is no lookup or no
// entry. The methods taking a registration code test for null before they call this.
std::string WJMessages::localizedString(const char* key)
{
    if (s_pLookup != nullptr) {
        if (std::optional<std::string> text = s_pLookup->localizedString(key))
            return *text;
    }
    return key;
}

std::string WJMessages::localizedStringWith(const char* key, const std::string& argument)
{
    std::string text = localizedString(key);
    // Only the first "%@" is replaced, and the inserted argument is not searched again. "Call %@"
    // with "Ana" gives "Call Ana"; a text without the mark comes back unchanged and the argument
    // is dropped.
    if (const size_t at = text.find("%@"); at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

std::optional<std::string> WJMessages::messageWithCode(int code, const std::string*)
{
    const char* key = messageKey(code);
    if (key == nullptr)
        return std::nullopt;
    return localizedString(key);
}

std::optional<std::string> WJMessages::detailedMessageWithCode(int code, const std::string*)
{
    const char* key = detailedMessageKey(code);
    if (key == nullptr)
        return std::nullopt;
    return localizedString(key);
}

std::string WJMessages::infoMessageWithCode(int code)
{
    return localizedString(infoMessageKey(code));
}

std::string WJMessages::errorMessageWithCode(int code)
{
    return localizedString(errorMessageKey(code));
}
