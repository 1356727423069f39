#pragma once
// What the client's peer tests over the real service share: waiting on the interface's run loop for
// a notification heard since a mark, or for a state outside the loop (a file, a peer's log).

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Client/platform/RunLoop.h"

namespace ClientPeer {

// Runs the loop until `name` is among the names heard since `from`; false after `seconds`.
inline bool HeardSince(Client::RunLoop& loop, const std::vector<std::string>& heard, const std::string& name,
                       size_t from, double seconds)
{
    return loop.runUntil(
        [&] { return std::find(heard.begin() + long(std::min(from, heard.size())), heard.end(), name) != heard.end(); },
        seconds);
}

// Runs the loop until done() holds for something outside it: nothing on the loop hears of that, so
// a timer wakes it to look.
inline bool PollUntil(Client::RunLoop& loop, const std::function<bool()>& done, double seconds)
{
    const auto look = loop.scheduleTimer(0.02, true, [] {});
    const bool held = loop.runUntil(done, seconds);
    loop.invalidateTimer(look);
    return held;
}

} // namespace ClientPeer
