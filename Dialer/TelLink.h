#pragma once
// What a phone-number link hands the helper, read as outside input: only "tel:" links, the number
// percent-decoded from the text before the first ";", and checked by the application's own rules
// for a dial request before anything is done with it. The name sent beside it is brought within
// what the application takes, so that a request is never dropped there for its name.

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

// The number of a "tel:" link (scheme in any case); false, with a sentence for the user in *why,
// for any other link, a broken percent escape or a number the application would refuse.
bool numberFromTelLink(std::string_view link, std::string& number, std::string* why = nullptr);

// The name as the application takes it: control characters become blanks, and a name over 256
// bytes is cut at the last UTF-8 character boundary within them.
std::string nameForApplication(std::string name);

} // namespace Dialer
