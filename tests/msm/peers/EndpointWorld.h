// A test's world over the core as the endpoint starts it: the endpoint's master signalling manager,
// watched and driven through the bus as the signalling control tests drive their own, on real
// timers. Its lines play through the world's recording media manager unless the test keeps the
// endpoint's own.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "../../support/EndpointCore.h"
#include "../../support/FakeMediaManager.h"
#include "../MsmTestSupport.h"
#include "manager/msm/MasterSignalingManager.h"

namespace msmpeer {

// The core, started before the world's collector and stopped after it.
struct CEndpointWorldCore {
    explicit CEndpointWorldCore(const TestSupport::CEndpointCore::Options& options) { coreStarted = core.Start(options); }
    // After the world's collector has gone. The master outlives the core's start: what the world
    // handed it goes with the world.
    ~CEndpointWorldCore()
    {
        core.Stop();
        Control::CMasterSignalingManager::Instance()->SetControllerListSource({});
        Control::CMasterSignalingManager::Instance()->SetMediaManager(nullptr);
    }
    // Outlives the master's lines, which end with the core.
    MediaTest::CFakeMediaManager media;
    TestSupport::CEndpointCore core;
    bool coreStarted = false;
};

class CEndpointWorld : public CEndpointWorldCore, public MsmTest::CMsmBus {
public:
    // The settings come after DiscoverKelvaneEnvironment on, which they may turn off again.
    explicit CEndpointWorld(TestSupport::CEndpointCore::Options options = {}, bool recordingMedia = true)
        : CEndpointWorldCore(WithDefaults(std::move(options))), CMsmBus(nullptr)
    {
        msm = Control::CMasterSignalingManager::Instance();
        started = coreStarted;
        // Before any login, which builds the lines' session managers on it.
        if (recordingMedia)
            msm->SetMediaManager(&media);
    }

    // A controller list of the test's in place of the configuration's server in use.
    void Controllers(const std::vector<MsmTest::Controller>& controllers)
    {
        msm->SetControllerListSource([controllers](Utils::CArray<Config::CSipConfigParameter>& list) {
            for (const MsmTest::Controller& c : controllers) {
                Config::CSipConfigParameter record;
                record.SetProxyServer(c.host);
                record.SetTransportPort(c.port);
                record.SetTransportType(static_cast<etTransportType>(c.transport));
                list.Add(record);
            }
        });
    }

private:
    static TestSupport::CEndpointCore::Options WithDefaults(TestSupport::CEndpointCore::Options options)
    {
        options.intSettings.insert(options.intSettings.begin(), {Config::eDiscoverKelvaneEnvironment, 1});
        return options;
    }
};

} // namespace msmpeer
