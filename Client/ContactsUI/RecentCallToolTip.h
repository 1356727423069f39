#pragma once
// The tool tip that names the kind of a recent call: missed, incoming or outgoing, audio or video.

#include <string>

#include "Client/Contacts/Recents/UCRecentCall.h"
#include "Client/platform/Localizer.h"

namespace Client {

class RecentCallToolTip {
public:
    explicit RecentCallToolTip(UCRecentCall call) : m_Call(std::move(call)) {}
    // The text's key: a type other than audio counts as video, a state other than missed and
    // incoming as outgoing.
    std::string toolTipKey() const;
    // The localised text; the key itself without texts.
    std::string toolTip(const Localizer* texts) const;

private:
    UCRecentCall m_Call;
};

} // namespace Client
