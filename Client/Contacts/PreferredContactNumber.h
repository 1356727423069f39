#pragma once
// A person's preferred phone number as a contact shows it.

#include <optional>
#include <string>

namespace Client {

class PreferredContactNumber {
public:
    virtual ~PreferredContactNumber() = default;
    virtual void setPhoneNumberIdentifier(const std::optional<std::string>& identifier) = 0;
    virtual std::optional<std::string> phoneNumberIdentifier() = 0;
    virtual void setPhoneNumber(const std::optional<std::string>& number) = 0;
    virtual std::optional<std::string> phoneNumber() = 0;
    virtual std::optional<std::string> phoneLabel() = 0;
};

} // namespace Client
