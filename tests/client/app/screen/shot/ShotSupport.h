#pragma once
// What every shot program does around its window: Ctrl+Q and SIGTERM end it, and "shown" is
// printed once the event loop runs, for the screen check to wait on.

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "Client/platform/RunLoop.h"
#include "Client/view/qt/QtViews.h"

namespace ShotSupport {

inline void EndOnQuitAndAnnounce(Client::RunLoop& loop, Client::View::QtApplication& application)
{
    application.setQuitHandler([&application] { application.exit(0); });
    static int pipeFds[2];
    if (::pipe(pipeFds) == 0 && ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK) == 0) {
        std::signal(SIGTERM, [](int) { [[maybe_unused]] ssize_t n = ::write(pipeFds[1], "q", 1); });
        loop.scheduleTimer(0.1, true, [&application] {
            char c;
            if (::read(pipeFds[0], &c, 1) == 1)
                application.exit(0);
        });
    }
    loop.post([] {
        std::printf("shown\n");
        std::fflush(stdout);
    });
}

} // namespace ShotSupport
