#include "Client/ContactsUI/ContactRowControls.h"

#include <memory>

namespace Client {

ContactRowControls addContactRowControls(View::IRow& row, bool withAddButton, ContactRowActions actions)
{
    // One copy of the actions for all the buttons, kept as long as the first of them.
    auto shared = std::make_shared<ContactRowActions>(std::move(actions));
    auto run = [shared](std::function<void()> ContactRowActions::*action) {
        return [shared, action] {
            if ((*shared).*action)
                ((*shared).*action)();
        };
    };
    ContactRowControls c;
    c.audio = &row.addButton("Audio call");
    c.audio->setImageName("mouseover_call_BT");
    c.video = &row.addButton("Video call");
    c.video->setImageName("mouseover_video_BT");
    c.star = &row.addToggleButton("Favorite");
    c.star->setImageName("mouseover_favorite_BT");
    if (withAddButton) {
        c.add = &row.addButton("Add to address book");
        c.add->setImageName("mouseover_add_BT");
        c.add->setAction(run(&ContactRowActions::add));
    }
    c.more = &row.addButton("More");
    c.more->setImageName("mouseover_more_darkGrey_BT");
    for (bool video : {false, true})
        (video ? c.video : c.audio)->setAction([shared, video] {
            if (shared->call)
                shared->call(video);
        });
    c.star->setAction(run(&ContactRowActions::star));
    c.more->setAction(run(&ContactRowActions::more));
    return c;
}

} // namespace Client
