// The paired device of shared control behind the login tests' registrar: a sipp the registrar
// takes the shared-control INVITE to, its contact registered with "kelvane-sc-enabled".
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Registrar.h"
#include "Sipp.h"

namespace peertest {

// The TLS registrar that knows the paired device at that sipp, and the device's contact registered
// at it as alice (password "secret") by a sipp of its own.
inline void StartRegistrarWithPairedDevice(Registrar& registrar, const Sipp& device)
{
    const std::string scenarios = std::string(ORSAVEL_SOURCE_DIR) + "/tests/peers/sipp/registrar/";
    registrar.scDevice = "127.0.0.1:" + std::to_string(device.port);
    ASSERT_TRUE(registrar.MakeCertificates("IP:127.0.0.1")) << ReadFile(registrar.dir + "/openssl.log");
    ASSERT_TRUE(registrar.Start({{"alice", "secret"}}, true)) << registrar.Log();
    Sipp registration;
    registration.calls = 1;
    registration.timeout = "8s";
    ASSERT_TRUE(registration.Start({"127.0.0.1:" + std::to_string(registrar.port), "-sf",
                                    scenarios + "register-sc-contact-uac.xml", "-s", "alice", "-au", "alice", "-ap",
                                    "secret", "-key", "realm", registrar.realm, "-key", "device", registrar.scDevice}))
        << registration.Log();
    ASSERT_EQ(registration.Wait(15000), 0) << registration.Log() << registrar.Log();
}

} // namespace peertest
