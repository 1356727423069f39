#pragma once
// What a screen or store hears of address book changes through its ContactsInteractor. Every
// operation is optional: one a delegate does not override does nothing. The arguments are
// unique IDs of address book records.

#include <string>

namespace Client {

class ContactsDelegate {
public:
    virtual ~ContactsDelegate() = default;
    // The book changed without naming any record: a restore, or another process's change.
    virtual void contactsDatabaseRestored() {}
    virtual void contactAdded(const std::string&) {}
    virtual void contactRemoved(const std::string&) {}
    virtual void contactUpdated(const std::string&) {}
};

} // namespace Client
