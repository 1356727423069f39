/*
 * Holds labelled values in a plain vector, where an index is valid only until the next removal and
 * the identifier is what names an entry for good. Readers by index give no value past the end, and
 * editors by index return false and leave the list as it was. To edit an entry remembered by its
 * identifier, get its present index from indexForIdentifier first.
 */
#include "Client/AddressBook/ABMultiValue.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/random.h>
#include <unistd.h>

namespace Client {

std::optional<std::string> ABMultiValue::valueAtIndex(size_t index) const
{
    return index < m_Entries.size() ? std::optional(m_Entries[index].value) : std::nullopt;
}

std::optional<std::string> ABMultiValue::labelAtIndex(size_t index) const
{
    return index < m_Entries.size() ? std::optional(m_Entries[index].label) : std::nullopt;
}

std::optional<std::string> ABMultiValue::identifierAtIndex(size_t index) const
{
    return index < m_Entries.size() ? std::optional(m_Entries[index].identifier) : std::nullopt;
}

std::optional<size_t> ABMultiValue::indexForIdentifier(const std::string& identifier) const
{
    for (size_t i = 0; i < m_Entries.size(); ++i)
        if (m_Entries[i].identifier == identifier)
            return i;
    return std::nullopt;
}

std::optional<std::string> ABMultiValue::valueForIdentifier(const std::string& identifier) const
{
    auto index = indexForIdentifier(identifier);
    return index ? std::optional(m_Entries[*index].value) : std::nullopt;
}

std::string ABMultiValue::addValue(std::string value, std::string label)
{
    m_Entries.push_back(Entry{makeIdentifier(), std::move(label), std::move(value)});
    // Returned as a copy, so it stays valid when the vector grows or the entry is removed.
    return m_Entries.back().identifier;
}

bool ABMultiValue::replaceValueAtIndex(size_t index, std::string value)
{
    if (index >= m_Entries.size())
        return false;
    m_Entries[index].value = std::move(value);
    return true;
}

bool ABMultiValue::replaceLabelAtIndex(size_t index, std::string label)
{
    if (index >= m_Entries.size())
        return false;
    m_Entries[index].label = std::move(label);
    return true;
}

bool ABMultiValue::removeValueAndLabelAtIndex(size_t index)
{
    if (index >= m_Entries.size())
        return false;
    // Later entries move down by one: after index 0 is removed from three entries, the former
    // index 1 is index 0.
    m_Entries.erase(m_Entries.begin() + long(index));
    return true;
}

std::string ABMultiValue::makeIdentifier()
{
    // Straight from the kernel each time: a generator state copied into a forked process would
    // hand both processes the same identifiers.
    uint8_t b[16];
    size_t got = 0;
    // The kernel may deliver fewer bytes than asked, or a signal may interrupt the call (EINTR);
    // the loop then asks for the rest only. Any other error ends it with got below 16.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n > 0)
            got += size_t(n);
        else if (n < 0 && errno != EINTR)
            break;
    }
    if (got < sizeof b) {
        // No entropy source at all: the clock and a counter still keep identifiers apart.
        static std::atomic<uint64_t> counter{0};
        // The clock value and the counter overwrite all 16 bytes, so random bytes from a partial
        // read are not kept.
        uint64_t t = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ (uint64_t(::getpid()) << 40);
        uint64_t c = ++counter;
        std::memcpy(b, &t, 8);
        std::memcpy(b + 8, &c, 8);
    }
    // Keeps the low four bits and sets the high four to 4: 0xAB becomes 0x4B, so the third group
    // of the text starts with 4.
    b[6] = uint8_t((b[6] & 0x0F) | 0x40); // version 4
    // Keeps the low six bits and sets the top two to binary 10: 0xFF becomes 0xBF, so the fourth
    // group starts with 8, 9, A or B.
    b[8] = uint8_t((b[8] & 0x3F) | 0x80); // variant 1
    // 32 hex digits, 4 hyphens and the terminating zero make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

} // namespace Client
