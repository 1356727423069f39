#pragma once
// What a call's window shows of the call: who the other party is, the status line, the call-type
// icon and the running duration. Each answer is computed afresh from the call's facts. Main thread.

#include <optional>
#include <string>

#include "Client/Calls/CallModelAccess.h"

namespace Client {
class Localizer;
}

namespace Client::Calls {

class CallerProfile {
public:
    CallerProfile(const CallFacts& call, const ICallModel& model, IAddressBookSearch& addressBook)
        : m_Call(call), m_Model(model), m_AddressBook(addressBook)
    {
    }
    // The display name, unless it only restates the dialled number in another format.
    std::string callerName() const;
    // None for a conference or a conference leg.
    std::optional<std::string> callerAddress() const;
    bool hideCallerAddress() const { return m_Call.isOnHold() || m_Call.isHoldInProgress(); }
    // An image name, or the picture file of the matching contact; none without one.
    std::optional<std::string> callerImage() const;

private:
    const CallFacts& m_Call;
    const ICallModel& m_Model;
    IAddressBookSearch& m_AddressBook;
};

class CallStatusLabeler {
public:
    explicit CallStatusLabeler(const CallFacts& call) : m_Call(call) {}
    std::string label(const Localizer& texts) const;
    bool isHidden() const { return !(m_Call.isRinging() || m_Call.isOnHold() || m_Call.isHoldInProgress()); }

private:
    const CallFacts& m_Call;
};

class CallTypeImager {
public:
    explicit CallTypeImager(const CallFacts& call) : m_Call(call) {}
    std::string image() const;

private:
    const CallFacts& m_Call;
};

// "mm:ss" up to 59:59, then "hh:mm:ss" with whole days dropped.
std::string callDuration(const CallFacts& call, CallFacts::Clock::time_point now);
std::string durationText(long long seconds);

} // namespace Client::Calls
