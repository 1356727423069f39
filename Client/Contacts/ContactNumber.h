#pragma once
// One phone number of a contact, with its label already localised for display.

#include <optional>
#include <string>

namespace Client {

class ContactNumber {
public:
    std::string phoneNumber;
    std::optional<std::string> phoneLabel;
    bool isPreferred = false;
    bool operator==(const ContactNumber&) const = default;
};

} // namespace Client
