#pragma once
// The hover buttons of a favourite's row: the call buttons, the more button and the star.

#include "Client/Contacts/BaseTrackingPolicy.h"

namespace Client {

class FavoritesTrackingPolicy final : public BaseTrackingPolicy {
public:
    View::IButton* audioButton = nullptr;
    View::IButton* videoButton = nullptr;
    View::IButton* showMore = nullptr;
    View::IToggleButton* favoriteButton = nullptr;
    void showButtons() override;
    void hideButtons() override;
};

} // namespace Client
