#include "Dialer/TelLink.h"

#include <cstring>
#include <strings.h>

namespace Dialer {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool Refuse(std::string* why, const char* sentence)
{
    if (why != nullptr)
        *why = sentence;
    return false;
}

} // namespace

bool isAcceptableNumber(std::string_view number)
{
    if (number.empty() || number.size() > kMaxNumberLength)
        return false;
    for (unsigned char c : number) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && (c == '\0' || std::strchr(" +*#-.()/@:_,;=", c) == nullptr))
            return false;
    }
    return true;
}

bool numberFromTelLink(std::string_view link, std::string& number, std::string* why)
{
    number.clear();
    constexpr std::string_view kScheme = "tel:";
    if (link.size() < kScheme.size() || strncasecmp(link.data(), kScheme.data(), kScheme.size()) != 0)
        return Refuse(why, "not a tel: link; only tel: links are dialled");
    std::string_view text = link.substr(kScheme.size());
    text = text.substr(0, text.find(';'));
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        // Decoding stops as soon as the number is known to be too long.
        if (decoded.size() > kMaxNumberLength)
            return Refuse(why, "the number is longer than 64 bytes");
        char c = text[i];
        if (c != '%') {
            decoded += c;
            continue;
        }
        int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return Refuse(why, "the link has a broken percent escape");
        decoded += char(high * 16 + low);
        i += 2;
    }
    if (decoded.empty())
        return Refuse(why, "the link holds no number");
    if (decoded.size() > kMaxNumberLength)
        return Refuse(why, "the number is longer than 64 bytes");
    for (unsigned char c : decoded)
        if (IsControl(c))
            return Refuse(why, "the number holds control characters");
    if (!isAcceptableNumber(decoded))
        return Refuse(why, "the number holds characters that no phone number has");
    number = std::move(decoded);
    return true;
}

std::string nameForApplication(std::string name)
{
    for (char& c : name)
        if (IsControl(static_cast<unsigned char>(c)))
            c = ' ';
    if (name.size() > kMaxNameLength) {
        size_t cut = kMaxNameLength;
        // A continuation byte at the cut belongs to a character that started before it.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    return name;
}

} // namespace Dialer
