// Must not compile: posting a notification with an entry of another type than its row declares
// (the incoming call's object is the call). The test that builds this file expects the refusal.
#include <string>

#include "Client/platform/Notifications.h"

void Post(Client::NotificationCenter& center)
{
    Client::Note::CallIncoming::post(center, {.object = std::string("sip:alice@example.com")});
}
