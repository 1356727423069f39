// Bob's line appearance shown on alice's line, and the call server's dialog notifier that reports
// carol's call on it: shared by the bridged-line suites over UDP and over TLS.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "../../peers/Sipp.h"
#include "../MsmTestSupport.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"

namespace msmpeer {

// The profile download reports bob's appearance, then ends: the line subscribes to its dialogs
// for 120 s, as the notifier scenarios expect.
inline void LearnBobsAppearance(MsmTest::CMsmBus& world)
{
    Config::CConfigurationManager::Instance()->SetParameter(Config::eOutboundSubscriptionRequestDuration, 120);
    Msg::CCapabilitiesUpdatedEvent caps;
    Msg::CLineAppearance appearance;
    appearance.id = 1;
    appearance.owner = L"bob@127.0.0.1";
    appearance.label = L"Bob";
    appearance.location = 2;
    caps.lineAppearance.Add(appearance);
    world.Post(caps);
    Msg::CRemoteDataDownloadEndedEvent ended;
    ended.type = L"EndpointInfo";
    ended.statusCode = 0;
    world.Post(ended);
}

// The notifier of dialog-pickup.xml for carol's call on bob's line: ringing there (a pick-up) or
// answered by bob (a barge), carol's target the given user at her sipp's port. Written to a file of
// its own, whose name is returned; the caller removes it.
inline std::string WriteCarolsDialogNotifier(const std::string& directory, int carolPort, bool ringing,
                                             const std::string& carolUser = "carol")
{
    std::string text = peertest::ReadFile(directory + "/dialog-pickup.xml");
    const std::string target = "sip:carol@127.0.0.1:@CAROLPORT@";
    if (const size_t at = text.find(target); at != std::string::npos)
        text.replace(at, target.size(), "sip:" + carolUser + "@127.0.0.1:" + std::to_string(carolPort));
    if (const size_t at = text.find("<state>early</state>"); at != std::string::npos && !ringing)
        text.replace(at, 20, "<state>confirmed</state>");
    char name[] = "/tmp/dialog-pickup-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0)
        close(fd);
    std::ofstream(name) << text;
    return name;
}

} // namespace msmpeer
