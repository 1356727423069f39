#pragma once
// A person as every contact list shows it, whatever its source: an address book person, a
// directory search result or the far party of a recent call. Main thread only.

#include <optional>
#include <string>
#include <vector>

#include "Client/Contacts/ContactNumber.h"

namespace Client {

class Contact {
public:
    virtual ~Contact() = default;
    virtual bool isLocalContact() const = 0;
    virtual bool isEnterpriseContact() const = 0;
    virtual bool isRecentContact() const = 0;
    virtual bool isFavorite() = 0;
    virtual void setFavorite(bool favorite) = 0;
    virtual std::string displayName() = 0;
    // Label and preferred number for one line of a list; none where the kind has no such line.
    virtual std::optional<std::string> displayPreferredNumber() = 0;
    virtual std::optional<std::string> uniqueID() const = 0;
    virtual std::optional<std::vector<ContactNumber>> contactNumbers() = 0;
    virtual std::optional<std::string> firstName() const = 0;
    virtual void setFirstName(std::optional<std::string> name) = 0;
    virtual std::optional<std::string> lastName() const = 0;
    virtual void setLastName(std::optional<std::string> name) = 0;
    virtual std::optional<std::string> companyName() const = 0;
    virtual void setCompanyName(std::optional<std::string> name) = 0;
    virtual std::optional<std::string> preferredNumber() = 0;
    virtual void setPreferredNumber(std::optional<std::string> number) = 0;
};

} // namespace Client
