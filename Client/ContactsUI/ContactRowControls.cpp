#include "Client/ContactsUI/ContactRowControls.h"

#include <algorithm>
#include <memory>

#include "useragent/StringExtensions.h"

namespace Client {

ContactRowControls addContactRowControls(View::IRow& row, bool withAddButton, ContactRowActions actions,
                                         View::IButton* ownAudio)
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
    auto call = [shared](bool video) {
        if (shared->call)
            shared->call(video);
    };
    if (ownAudio) {
        c.audio = ownAudio;
        c.video = &row.addButton("Video call");
        c.video->setImageName("mouseover_video_BT");
        c.video->setAction([call] { call(true); });
    } else {
        const CallButtons calls = addCallButtons(row, call);
        c.audio = calls.audio;
        c.video = calls.video;
    }
    c.star = &row.addToggleButton("Favorite");
    c.star->setImageName("mouseover_favorite_BT");
    if (withAddButton) {
        c.add = &row.addButton("Add to address book");
        c.add->setImageName("mouseover_add_BT");
        c.add->setAction(run(&ContactRowActions::add));
    }
    c.more = &row.addButton("More");
    c.more->setImageName("mouseover_more_darkGrey_BT");
    c.star->setAction(run(&ContactRowActions::star));
    c.more->setAction(run(&ContactRowActions::more));
    // The hover buttons stand in the place of the row's quieter texts; a row's own audio button
    // keeps its place.
    std::vector<View::IControl*> hover{c.video, c.star, c.add, c.more};
    if (!ownAudio)
        hover.insert(hover.begin(), c.audio);
    hover.erase(std::remove(hover.begin(), hover.end(), nullptr), hover.end());
    row.setHoverControls(hover);
    return c;
}

bool LazyContactRowControls::make()
{
    if (made())
        return false;
    m_Controls = addContactRowControls(m_Row, m_WithAdd, std::move(m_Actions), m_pOwnAudio);
    return true;
}

std::string detailTypeSelectString(const std::string& label, const std::string& value)
{
    return RemoveCharacters::trim(label).empty() ? value : label;
}

CallButtons addCallButtons(View::IRow& row, std::function<void(bool video)> call)
{
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(call));
    CallButtons b;
    b.audio = &row.addButton("Audio call");
    b.audio->setImageName("mouseover_call_BT");
    b.video = &row.addButton("Video call");
    b.video->setImageName("mouseover_video_BT");
    for (bool video : {false, true})
        (video ? b.video : b.audio)->setAction([shared, video] {
            if (*shared)
                (*shared)(video);
        });
    return b;
}

} // namespace Client
