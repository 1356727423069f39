// Must not compile: the session manager defines StartCallSession with its emergency flag and its
// line-appearance flag swapped for an int, which its one declaration (StartCallSession.h) does not
// declare. The test that builds this file expects the refusal.
#include "manager/session/SessionManager.h"

int Control::CSessionManager::StartCallSession(Utils::CStringW, const Utils::CStringW&, int, int,
                                               const Utils::CStringW&, CCallSession**, Utils::CStringW, int, int,
                                               bool, int, CCallSession*, bool, bool)
{
    return 0;
}
