#pragma once
// A user of a call server whose calls reach another sipp: sipp registers the user with digest
// (tests/msm/peers/register-contact.xml) for a contact on that sipp's port.

#include <string>

#include "Sipp.h"

namespace peertest {

// True once the registration was answered; else false with sipp's log.
inline bool RegisterContact(const std::string& user, const std::string& password, int contactPort, int serverPort,
                            std::string* log = nullptr)
{
    Sipp registering;
    registering.calls = 1;
    const bool done =
        registering.Start({"-sf", std::string(ORSAVEL_SOURCE_DIR) + "/tests/msm/peers/register-contact.xml", "-s", user,
                           "-au", user, "-ap", password, "-key", "contact_port", std::to_string(contactPort),
                           "127.0.0.1:" + std::to_string(serverPort)}) &&
        registering.Wait(10000) == 0;
    if (!done && log != nullptr)
        *log = registering.Log();
    return done;
}

} // namespace peertest
