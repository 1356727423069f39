// One call's panel in the main window on the display it is given, for call_panel_check.py: an
// answered call from Alice with critical quality, a scripted user agent whose operations are printed
// one a line as they happen ("ua:holdCall 7", "volume 0.9"), "shown" once the window is up. It ends
// when its standard input closes.
//   usage: call_panel_shot RESOURCES_DIR

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <poll.h>
#include <unistd.h>

#include "../../../support/ScriptedUserAgent.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallsEnvironment.h"
#include "Client/view/qt/QtViews.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: call_panel_shot RESOURCES_DIR\n");
        return 2;
    }
    const std::string resources = argv[1];
    QApplication app(argc, argv);
    Client::RunLoop loop;
    Client::View::QtRunLoopDriver driver(loop);
    Client::NotificationCenter center;
    Client::Localizer texts(resources, "en");
    ClientTest::Journal journal;
    ClientTest::ScriptedUserAgent agent(journal);
    agent.Id = [](const WJCallRef& c) { return c ? std::to_string(c->callId()) : std::string("nil"); };
    agent.activeCalls = agent.activeNonHeldCalls = true;
    Client::View::ImageDirectoryCatalog images(resources + "/images");
    Client::View::QtViewFactory views(&images);
    auto window = views.makeWindow("Orsavel");
    window->setTitle("Orsavel");
    Client::Calls::WJCallModel model;
    Client::Calls::CallsEnvironment env;
    env.center = &center;
    env.loop = &loop;
    env.agent = &agent;
    env.texts = &texts;
    env.views = &views;
    env.mainWindow = window.get();
    env.calls = &model;

    auto party = AddressOfRecord::addressOfRecordWithAddress("sip:2001@127.0.0.1", "Alice");
    WJCallRef call = WJCall::createCallWithId(7, party, true, false);
    call->setIsAnswered(true);
    call->setStateCall(WJCall::kStateOnCall);
    call->setQuality(0);
    auto panel = std::make_unique<Client::Calls::CallController>(call, env);
    panel->awakeFromNib();
    window->addPanel(panel->view());
    center.post("kCallEstablished", call);
    center.post("kCallQualityUpdated", call, {{"kShowQualityPopUP", false}});
    window->show();
    std::printf("shown\n");
    std::fflush(stdout);

    // What the agent was asked, as it happens.
    size_t printed = 0, volumes = 0;
    QTimer journalTimer;
    QObject::connect(&journalTimer, &QTimer::timeout, [&] {
        for (; printed < journal.size(); ++printed)
            std::printf("%s\n", journal[printed].c_str());
        for (; volumes < agent.volumes.size(); ++volumes)
            std::printf("volume %.1f\n", double(agent.volumes[volumes]));
        std::fflush(stdout);
        // The end of the input ends the program.
        pollfd in{STDIN_FILENO, POLLIN, 0};
        char buf[64];
        if (::poll(&in, 1, 0) > 0 && ::read(STDIN_FILENO, buf, sizeof buf) <= 0)
            QCoreApplication::exit(0); // quit() would ask the windows first, and a dialog declines
    });
    journalTimer.start(20);
    const int rc = app.exec();
    panel->prepareForClose();
    panel.reset();
    return rc;
}
