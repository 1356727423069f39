#pragma once
// What every shot program does around its window: Ctrl+Q and SIGTERM end it, and "shown" is
// printed once the event loop runs, for the screen check to wait on.

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "Client/platform/RunLoop.h"
#include "Client/view/qt/QtViews.h"

namespace ShotSupport {

// The desktop views a shot program draws on: the Qt application driving the run loop, the images
// of the data folder. The folder and the defaults file are the program's two arguments.
struct Desktop {
    Desktop(int& argc, char** argv)
        : dataDir(argc > 1 ? argv[1] : ""), defaultsPath(argc > 2 ? argv[2] : ""),
          application(argc, argv, "com.kelvane.Orsavel", "Orsavel"), driver(loop), images(dataDir + "/images"),
          views(&images)
    {
    }
    const std::string dataDir;
    const std::string defaultsPath;
    Client::RunLoop loop;
    Client::View::QtApplication application;
    Client::View::QtRunLoopDriver driver;
    Client::View::ImageDirectoryCatalog images;
    Client::View::QtViewFactory views;
};

// False, with the usage said, when the two arguments are missing.
inline bool HasArguments(int argc, char** argv)
{
    if (argc >= 3)
        return true;
    std::fprintf(stderr, "usage: %s DATA_DIR DEFAULTS_FILE\n", argv[0]);
    return false;
}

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
