#pragma once
// The call panel's speaker volume: a popover with a slider from 0 (silent) to 1 (unchanged) that
// scales the playback of call audio, the arrow keys stepping it by a tenth, the panel's button
// showing a muted speaker at 0. Each panel's popover starts at 1; nothing is stored. Main thread.

#include <memory>

#include "Client/Calls/CallModelAccess.h"
#include "Client/view/Views.h"

class UserAgent;

namespace Client::Calls {

inline constexpr const char* kCallVolumePopOverNibName = "Volume";

class CallVolumeController {
public:
    CallVolumeController(View::ISlider& slider, UserAgent& agent) : m_Slider(slider), m_Agent(agent) {}
    // The slider's range 0 to 1 and its value 1; nothing is sent.
    void awakeFromNib();
    void setCallVolumeButton(View::IToggleButton* button) { m_pButton = button; }
    void setSpeakerVolumePopOver(View::IPopover* popover) { m_pPopover = popover; }
    // The slider's action: applies its value.
    void scaleSpeakerVolume();
    // Answers whether it took the key: the arrows step the volume.
    bool keyDown(View::Key key);
    void resignFirstResponder();
    void popoverDidClose();

private:
    void Increase();
    void Decrease();
    void Apply(float value);

    View::ISlider& m_Slider;
    UserAgent& m_Agent;
    View::IToggleButton* m_pButton = nullptr;
    View::IPopover* m_pPopover = nullptr;
};

class CallVolumePopOver {
public:
    CallVolumePopOver(View::IViewFactory& views, View::IWindow& parent, UserAgent& agent);
    ~CallVolumePopOver();
    void showPopOverRelativeToParent(View::IControl& view);
    void hidePopOver();

    View::IPopover& speakerVolumePopOver() { return *m_pPopover; }
    View::ISlider& controllerResponder() { return *m_pSlider; }
    CallVolumeController& controller() { return *m_pController; }

private:
    std::unique_ptr<View::IPopover> m_pPopover;
    View::ISlider* m_pSlider = nullptr;
    std::unique_ptr<CallVolumeController> m_pController;
};

class CallVolumeAppearance {
public:
    explicit CallVolumeAppearance(const CallFacts& call) : m_Call(call) {}
    bool isHidden() const;
    bool isEnabled() const;

private:
    const CallFacts& m_Call;
};

} // namespace Client::Calls
