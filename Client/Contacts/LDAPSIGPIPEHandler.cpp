#include "Client/Contacts/LDAPSIGPIPEHandler.h"

namespace Client {

namespace {
bool InstallIgnore(struct sigaction* old)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ignore.sa_flags = 0;
    return sigaction(SIGPIPE, &ignore, old) == 0;
}
} // namespace

LDAPSIGPIPEHandler::LDAPSIGPIPEHandler() { m_bInstalled = InstallIgnore(&m_OldHandler); }

void LDAPSIGPIPEHandler::restoreOldHandler()
{
    if (m_bInstalled)
        InstallIgnore(nullptr);
}

} // namespace Client
