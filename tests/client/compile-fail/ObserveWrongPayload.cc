// Must not compile: a handler that takes another notification's payload. The test that builds
// this file expects the refusal.
#include "Client/platform/Notifications.h"

void Observe(Client::NotificationCenter& center)
{
    Client::ObserverToken token = Client::observe<Client::Note::CallIncoming>(
        center, [](const Client::Note::AudioDeviceListChanged::Payload&) {});
}
