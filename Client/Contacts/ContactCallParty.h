#pragma once
// What the user-agent delegate needs of a call: its id from the bridge's call model, and the far
// party's name from the address book. With a store worker the book is read there: the call shows
// what the signalling gave, and once the worker answers its party takes the book's name and a
// "kCallUpdated" tells the alert and the panel. Without one the book is read at once. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "Client/AddressBook/ABPerson.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/StoreWorker.h"
#include "Client/platform/WJUserAgentDelegate.h"

namespace Client {

class ContactCallParty final : public ICallPartyAccess {
public:
    struct Environment {
        // The worker the book is read on; read at once on the caller's thread when it gives null.
        std::function<StoreWorker*()> worker;
        // Where the call's change is told once its party has the book's name.
        NotificationCenter* center = nullptr;
        // The loop the answer is taken on; the worker's own when null.
        IMainThread* main = nullptr;
    };
    ContactCallParty() = default;
    explicit ContactCallParty(Environment environment) : m_Env(std::move(environment)) {}
    ~ContactCallParty() override { *m_pAlive = false; }
    ContactCallParty(const ContactCallParty&) = delete;
    ContactCallParty& operator=(const ContactCallParty&) = delete;
    void setEnvironment(Environment environment) { m_Env = std::move(environment); }

    int callId(const WJCallRef& call) const override { return call ? call->callId() : -1; }
    void localizeRemoteAddress(const WJCallRef& call) override;

private:
    // The person last found for a call's numbers: a later notification of the same call shows the
    // name at once while the book is read again.
    struct Found {
        std::weak_ptr<WJCall> call;
        std::string dialed, extension;
        ABPersonRef person;
    };
    void Answered(const std::weak_ptr<WJCall>& call, const std::string& dialed, const std::string& extension,
                  ABPersonRef person);

    Environment m_Env;
    std::map<const WJCall*, Found> m_Found;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
