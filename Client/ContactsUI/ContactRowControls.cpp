#include "Client/ContactsUI/ContactRowControls.h"

#include <memory>

namespace Client {

CallButtons ContactRowControls::addCallButtons(View::IRow& row, std::function<void(bool video)> call)
{
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(call));
    View::IButton& audio = row.addButton("Audio call");
    audio.setImageName("mouseover_call_BT");
    audio.setAction([shared] {
        if (*shared)
            (*shared)(false);
    });
    View::IButton& video = row.addButton("Video call");
    video.setImageName("mouseover_video_BT");
    video.setAction([shared] {
        if (*shared)
            (*shared)(true);
    });
    return {&audio, &video};
}

View::IToggleButton& ContactRowControls::addFavoriteButton(View::IRow& row, std::function<void()> toggled)
{
    View::IToggleButton& star = row.addToggleButton("Favorite");
    star.setImageName("mouseover_favorite_BT");
    star.setAction(std::move(toggled));
    return star;
}

View::IButton& ContactRowControls::addMoreButton(View::IRow& row, std::function<void()> pressed)
{
    View::IButton& more = row.addButton("More");
    more.setImageName("mouseover_more_darkGrey_BT");
    more.setAction(std::move(pressed));
    return more;
}

} // namespace Client
