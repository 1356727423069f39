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

namespace {

enum class LinkKind { Tel, Callto, Sip };

struct LinkScheme {
    std::string_view name;
    LinkKind kind;
};

constexpr LinkScheme kLinkSchemes[] = {
    {"tel:", LinkKind::Tel}, {"callto:", LinkKind::Callto}, {"sip:", LinkKind::Sip}, {"sips:", LinkKind::Sip}};

const LinkScheme* SchemeOf(std::string_view text)
{
    for (const LinkScheme& scheme : kLinkSchemes)
        if (text.size() >= scheme.name.size() && strncasecmp(text.data(), scheme.name.data(), scheme.name.size()) == 0)
            return &scheme;
    return nullptr;
}

// One pass of RFC 3986 percent-decoding; what it yields is never decoded again.
bool PercentDecoded(std::string_view text, std::string& decoded, std::string* why)
{
    decoded.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        // Decoding stops as soon as the text is known to be too long.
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
    return true;
}

} // namespace

bool hasDialLinkScheme(std::string_view text) { return SchemeOf(text) != nullptr; }

bool numberFromLink(std::string_view link, std::string& number, std::string* why)
{
    number.clear();
    const LinkScheme* scheme = SchemeOf(link);
    if (scheme == nullptr)
        return Refuse(why, "not a sip:, sips:, callto: or tel: link");
    std::string_view text = link.substr(scheme->name.size());
    text = text.substr(0, text.find('?'));
    if (scheme->kind == LinkKind::Tel)
        text = text.substr(0, text.find(';'));
    else if (scheme->kind == LinkKind::Callto && text.substr(0, 2) == "//")
        text.remove_prefix(2);
    std::string decoded;
    if (!PercentDecoded(text, decoded, why))
        return false;
    if (decoded.empty())
        return Refuse(why, "the link holds no number");
    if (scheme->kind == LinkKind::Sip) {
        std::string lower(scheme->name);
        for (char& c : lower)
            c = char(c | 0x20);
        decoded.insert(0, lower);
    }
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
