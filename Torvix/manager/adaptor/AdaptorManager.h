#pragma once
// The process-wide owner of the data adaptors: creates them at the endpoint's start, registers
// them by name, hands them to the configuration and contact managers, and deletes them at the end.

#include "core/Array.h"
#include "core/StringW.h"
#include "config/ConfigDataAdaptor.h"
#include "bus/MessageListener.h"
#include "message/BaseMessages.h"

class CLocalDataAdaptor;
namespace Msg {
class CFeatureSetDiscovered;
class CLoginStatusEvent;
class CConfigurationUpdatedEvent;
} // namespace Msg
namespace RDX {
class CRDXDataAdaptor;
}

namespace Control {

class CAdaptorManager : public IMessageListenerObserver {
public:
    static constexpr int kListenerPriority = 140;

    static CAdaptorManager* Instance();
    static void Destroy();

    void OnMessageReceived(Msg::CBaseMessage* message) override;
    ~CAdaptorManager() override;

    bool Initialize();
    bool AssignAdaptors();
    IBaseAdaptor* GetAdaptorByName(Utils::CStringW name);
    bool RegisterAdaptor(IBaseAdaptor* adaptor);
    void Reset();
    bool Terminate();

    // Whether the listener thread runs (false before Initialize and after Reset).
    bool IsListenerRunning() { return m_listener.IsRunning(); }

private:
    CAdaptorManager() = default;
    // The bus messages the manager handles, and its listener's broadcast filter.
    struct CBusRows;
    void ProcessFeatureSetDiscovered(Msg::CFeatureSetDiscovered* event);
    void ProcessLoginStatusEvent(Msg::CLoginStatusEvent*) {}
    void ProcessConfigurationUpdatedEvent(Msg::CConfigurationUpdatedEvent*) {}

    static CAdaptorManager* m_pSelf;

    CMessageListener m_listener;
    Utils::CArray<IBaseAdaptor*> m_adaptors;
    // The profile-server adaptor ("rdx"); null before Initialize and after Reset.
    RDX::CRDXDataAdaptor* m_pRDXAdaptor = nullptr;
    CLocalDataAdaptor* m_pLocalAdaptor = nullptr;
    bool m_bInitialized = false;
};

} // namespace Control
