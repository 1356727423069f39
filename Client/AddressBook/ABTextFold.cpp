/*
 * Folds text for caseless comparison and escapes text for LIKE patterns, as two independent steps
 * that share no state. Folding handles pure ASCII byte by byte and hands anything else to ICU,
 * falling back to the unfolded input when ICU reports a failure.
 */
#include "Client/AddressBook/ABTextFold.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

namespace Client {

std::string ABTextFold::fold(std::string_view text)
{
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        return out;
    }
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* map = ucasemap_open("", U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status))
        return std::string(text);
    // Full folding grows a text at most threefold.
    std::string out(text.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8FoldCase(map, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU still returns the full length needed, so a second call with exactly n
        // bytes fits.
        out.resize(size_t(n));
        status = U_ZERO_ERROR;
        n = ucasemap_utf8FoldCase(map, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()), &status);
    }
    ucasemap_close(map);
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING)
        return std::string(text);
    out.resize(size_t(n));
    return out;
}

std::string ABTextFold::escapeLike(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (char c : text) {
        // The escape character needs escaping too, or one in the text would act on whatever
        // follows it: `5%\a` becomes `5\%\\a`.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

} // namespace Client
