#pragma once
// The far party of a recent call that matches no address book person: one number, shown as the
// preferred one, without a label.

#include "Client/Contacts/ContactBase.h"

namespace Client {

class RecentContact final : public ContactBase {
public:
    RecentContact(const std::string& number, ServiceFinder& services) : ContactBase(services)
    {
        contactNumber.phoneNumber = number;
        contactNumber.isPreferred = true;
    }

    bool isRecentContact() const override { return true; }
    std::optional<std::vector<ContactNumber>> contactNumbers() override { return std::vector<ContactNumber>{contactNumber}; }

    ContactNumber contactNumber;
};

} // namespace Client
