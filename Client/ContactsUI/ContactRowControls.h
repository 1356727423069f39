#pragma once
// The hover buttons that contact rows share, named and drawn alike in every list: the audio and
// video call buttons, the favourite star and the more button, each added to the row with its action.

#include <functional>

#include "Client/view/Views.h"

namespace Client {

struct CallButtons {
    View::IButton* audio;
    View::IButton* video;
};

class ContactRowControls {
public:
    // call(false) for audio, call(true) for video.
    static CallButtons addCallButtons(View::IRow& row, std::function<void(bool video)> call);
    static View::IToggleButton& addFavoriteButton(View::IRow& row, std::function<void()> toggled);
    static View::IButton& addMoreButton(View::IRow& row, std::function<void()> pressed);
};

} // namespace Client
