#pragma once
// One row of a details list: a label (localised, with its colon), the number or e-mail address,
// whether it is the preferred number, and whether it is a phone number at all.

#include <string>

namespace Client {

class ContactDetails {
public:
    std::string contactLabel;
    std::string contactValue;
    bool isPreferred = false;
    bool isPhoneContact = false;
};

} // namespace Client
