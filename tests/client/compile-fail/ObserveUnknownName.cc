// Must not compile: observing a notification that has no row of the table. The test that builds
// this file expects the refusal.
#include "Client/platform/Notifications.h"

void Observe(Client::NotificationCenter& center)
{
    Client::ObserverToken token = Client::observe<Client::Note::CallRinging>(center, [] {});
}
