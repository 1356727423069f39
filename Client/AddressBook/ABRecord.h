#pragma once
// A record of the address book, a person or a group: a unique ID that never changes, and
// properties read and set by name. A record made in memory belongs to no book until it is added;
// one that a book handed out is the same object for as long as anyone holds it, kept up to date
// with the store, and its changes wait in the book until the book saves. Used by one thread at a
// time, the thread of its book.

#include <memory>
#include <string>

#include "Client/AddressBook/ABTypes.h"

namespace Client {

class ABAddressBook;

class ABRecord : public std::enable_shared_from_this<ABRecord> {
public:
    virtual ~ABRecord() = default;
    ABRecord(const ABRecord&) = delete;
    ABRecord& operator=(const ABRecord&) = delete;

    const std::string& uniqueId() const { return m_UniqueId; }
    virtual bool isPerson() const = 0;

    // No value (std::monostate) for a property the record lacks or does not know.
    virtual ABValue valueForProperty(const std::string& property) const = 0;
    // False, with the reason, for a property the record does not know, a read-only one or a value
    // of the wrong kind; std::monostate removes the value.
    bool setValue(const ABValue& value, const std::string& property, ABError* error = nullptr);
    bool removeValueForProperty(const std::string& property) { return setValue(ABValue{}, property); }

    // The book that holds it; null for a record in memory only or one that has left the book.
    ABAddressBook* addressBook() const { return m_pBook; }

protected:
    explicit ABRecord(std::string uniqueId) : m_UniqueId(std::move(uniqueId)) {}
    // Stores a checked value; false when the property or the kind of value is not its own.
    virtual bool Assign(const ABValue& value, const std::string& property, std::string* why) = 0;
    // Marks the record changed; its book saves it with the next save.
    void MarkChanged();

private:
    friend class ABAddressBook;
    std::string m_UniqueId;
    ABAddressBook* m_pBook = nullptr;
    int64_t m_RowId = 0; // the store's row; 0 before the first save
    bool m_Changed = false; // changed since the store's state was last read or written
};

using ABRecordRef = std::shared_ptr<ABRecord>;

} // namespace Client
