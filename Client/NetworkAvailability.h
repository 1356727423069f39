#pragma once
// Whether the computer has a usable network, polled every 2 seconds: the IPv4 addresses of the
// interfaces that are up and running, loopback interfaces left out. Three events: the network
// became available (no address before, some now), unavailable (none left), or changed (the count
// moved between two non-zero values and the SIP connection's local address, when one is known, is
// gone). Main thread only; the poll is a run-loop timer.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Client/platform/RunLoop.h"
#include "Client/platform/StateMachine.h"

namespace Client {

class NetworkAvailabilityChecker {
public:
    virtual ~NetworkAvailabilityChecker() = default;
    // One dotted-decimal text per active address, in the order the system lists the interfaces;
    // nothing when the list cannot be read. Enumerated afresh at every call.
    virtual std::optional<std::vector<std::string>> activeNetworkInterfaces() = 0;

    bool isNetworkInterfaceAvailableWithIPAddress(const std::string& address);
    bool isNetworkInterfaceAvailable() { return activeNetworkInterfaceCount() > 0; }
    int activeNetworkInterfaceCount();
    std::optional<std::string> firstActiveNetworkInterface();
};

// Over getifaddrs.
class WJNetworkAvailabilityChecker final : public NetworkAvailabilityChecker {
public:
    std::optional<std::vector<std::string>> activeNetworkInterfaces() override;
};

class WJNetworkAvailability;

class NetworkAvailabilityDelegate {
public:
    virtual ~NetworkAvailabilityDelegate() = default;
    virtual void networkAvailabilityChanged(WJNetworkAvailability&) {}
    virtual void networkBecomesAvailable(WJNetworkAvailability&) {}
    virtual void networkBecomesUnavailable(WJNetworkAvailability&) {}
};

class WJNetworkAvailability {
public:
    static constexpr double kPollInterval = 2.0;

    WJNetworkAvailability(RunLoop& loop, std::unique_ptr<NetworkAvailabilityChecker> checker);
    ~WJNetworkAvailability();
    WJNetworkAvailability(const WJNetworkAvailability&) = delete;
    WJNetworkAvailability& operator=(const WJNetworkAvailability&) = delete;

    bool startMonitoring();
    void stopMonitoring();
    bool changeMonitoring(const std::string& address);
    bool isAvailable() { return m_pNetworkAvailabilityChecker->isNetworkInterfaceAvailable(); }
    bool isMonitoring() const { return m_bScheduled; }

    NetworkAvailabilityDelegate* delegate() { return m_pDelegate; }
    void setDelegate(NetworkAvailabilityDelegate* delegate) { m_pDelegate = delegate; }
    const std::optional<std::string>& localAddress() const { return m_LocalAddress; }
    void setLocalAddress(std::optional<std::string> address) { m_LocalAddress = std::move(address); }

private:
    void NetworkCheckingTimerFired();
    void CheckNetworkAvailability();
    int Count();

    RunLoop& m_Loop;
    NetworkAvailabilityDelegate* m_pDelegate = nullptr;
    std::optional<RunLoop::TimerId> m_NetworkAvailabilityTimer;
    std::unique_ptr<NetworkAvailabilityChecker> m_pNetworkAvailabilityChecker;
    int m_nOldNumberOfActiveInterface = 0;
    int m_nNumberOfActiveInterface = 0;
    std::optional<std::string> m_LocalAddress;
    bool m_bScheduled = false;
};

// The façade the registration machine owns and listens to.
class NetworkStateInteractor final : public NetworkInteractor, public NetworkAvailabilityDelegate {
public:
    // Without a checker, the system's interfaces.
    explicit NetworkStateInteractor(RunLoop& loop, std::unique_ptr<NetworkAvailabilityChecker> checker = nullptr);

    bool startMonitoring() override { return m_NetworkAvailability.startMonitoring(); }
    bool isAvailable() override { return m_NetworkAvailability.isAvailable(); }
    void stopMonitoring() override { m_NetworkAvailability.stopMonitoring(); }
    bool changeMonitoring(const std::string& address) override { return m_NetworkAvailability.changeMonitoring(address); }
    NetworkStateDelegate* delegate() override { return m_pDelegate; }
    void setDelegate(NetworkStateDelegate* delegate) override { m_pDelegate = delegate; }
    WJNetworkAvailability& networkAvailability() { return m_NetworkAvailability; }

    void networkAvailabilityChanged(WJNetworkAvailability&) override;
    void networkBecomesAvailable(WJNetworkAvailability&) override;
    void networkBecomesUnavailable(WJNetworkAvailability&) override;

private:
    NetworkStateDelegate* m_pDelegate = nullptr;
    WJNetworkAvailability m_NetworkAvailability;
};

} // namespace Client
