#pragma once
// The shell's tests' bench parts besides the client's scripted user agent: network interfaces as the
// test sets them, and a recorder of the notifications into the agent's journal.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/ScriptedUserAgent.h"
#include "Client/NetworkAvailability.h"
#include "Client/platform/NotificationCenter.h"

namespace ShellTest {

using ClientTest::Journal;
using ClientTest::ScriptedUserAgent;

// Interfaces as a test sets them; the list is read at every call, like the system's.
class FakeInterfaces final : public Client::NetworkAvailabilityChecker {
public:
    explicit FakeInterfaces(std::shared_ptr<std::vector<std::string>> addresses) : m_pAddresses(std::move(addresses)) {}
    std::optional<std::vector<std::string>> activeNetworkInterfaces() override { return *m_pAddresses; }

private:
    std::shared_ptr<std::vector<std::string>> m_pAddresses;
};

// Every notification posted on the centre, into the same journal: "post:<name>", and "state:<class>"
// for a change of registration state. What the test itself posts through hear() is not recorded.
class NotificationRecorder {
public:
    NotificationRecorder(Client::NotificationCenter& center, Journal& journal)
        : m_Center(center), m_Token(center, center.addObserver("", [this, &journal](const Client::Notification& n) {
              if (m_pHeard == &n)
                  return;
              if (n.name == "kStateMachineStateDidChange") {
                  auto* const* state = std::any_cast<Client::RegistrationState*>(&n.object);
                  journal.push_back(std::string("state:") + (state && *state ? (*state)->name() : "?"));
              } else {
                  journal.push_back("post:" + n.name);
              }
          }))
    {
    }
    // Posts as the user agent's delegate or the interface would.
    void hear(const std::string& name, Client::UserInfo info = {})
    {
        const Client::Notification n{name, {}, std::move(info)};
        m_pHeard = &n;
        m_Center.post(n);
        m_pHeard = nullptr;
    }

private:
    Client::NotificationCenter& m_Center;
    const Client::Notification* m_pHeard = nullptr;
    Client::ObserverToken m_Token;
};

} // namespace ShellTest
