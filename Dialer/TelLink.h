#pragma once
// What a link hands the helper and the application, read as outside input: "sip:", "sips:",
// "callto:" and "tel:" links, percent-decoded once, and checked by the application's own rules for a
// dial request before anything is done with it. The name sent beside it is brought within what the
// application takes, so that a request is never dropped there for its name.

#include <cstddef>
#include <string>
#include <string_view>

namespace Dialer {

// The application's limits on a dial request, in bytes.
inline constexpr size_t kMaxNumberLength = 64;
inline constexpr size_t kMaxNameLength = 256;

// True for a number the application takes: 1 to 64 bytes, each an ASCII letter or digit or one of
// the punctuation characters of dial strings and SIP addresses.
bool isAcceptableNumber(std::string_view number);

// Whether the text starts with one of the schemes below (in any case): it is then read as a link.
bool hasDialLinkScheme(std::string_view text);

// What a link dials, decoded once (so "%2540" stays "%40" and is refused): the number of a "tel:"
// link (the text before its first ";") or of a "callto:" link (a leading "//" dropped), or a "sip:"
// or "sips:" address whole with its scheme in lower case; the part from the first "?" (a URI's
// query or headers) is not read. False, with a sentence for the user in *why, for any other link,
// a broken percent escape or a text the application would refuse.
bool numberFromLink(std::string_view link, std::string& number, std::string* why = nullptr);

// The name as the application takes it: control characters become blanks, and a name over 256
// bytes is cut at the last UTF-8 character boundary within them.
std::string nameForApplication(std::string name);

} // namespace Dialer
