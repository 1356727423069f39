#pragma once
// The shared-control manager as the master signalling manager drives it: the master hands in
// itself as the host at Initialize and owns this object.

#include "manager/msm/LineManagers.h"
#include "manager/sharedcntrl/SharedControlManager.h"

namespace Control {

class CSharedControlLink : public ISharedControlManager {
public:
    bool Initialize(ISharedControlHost* host) override { return m_Manager.Initialize(host); }
    // A dialog that is registered or being set up counts as success.
    bool CreateSharedControlSession() override
    {
        return m_Manager.CreateSharedControlSession() != CSharedControlManager::eResultFailed;
    }
    void Terminate(bool final) override { m_Manager.Terminate(final); }
    void SetSharedControlURIs(const Utils::CStringW& local, const Utils::CStringW& remote) override
    {
        m_Manager.SetSharedControlURIs(local, remote);
    }
    CSharedControlManager& Manager() { return m_Manager; }

private:
    CSharedControlManager m_Manager;
};

} // namespace Control
