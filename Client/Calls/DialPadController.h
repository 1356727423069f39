#pragma once
// The keypads: each key sends its code to the user agent (0-9 the digits, 10 "*", 11 "#"), which
// sends it as a DTMF digit during a call and hands it to the dial field otherwise. On the main
// window's pad a long press of 0 sends 12 ("+") instead. Main thread only.

#include <array>
#include <string>

#include "Client/view/Views.h"

class UserAgent;

namespace Client {

inline constexpr int kStarKey = 10;
inline constexpr int kHashKey = 11;
inline constexpr int kPlusKey = 12;
// Repeats of a held key before a press of 0 counts as long.
inline constexpr int kLongPressRepeats = 4;

// The keys in pad order, with their codes: "1" .. "9", "*", "0", "#".
struct DialPadKey {
    const char* title;
    int code;
};
extern const std::array<DialPadKey, 12> kDialPadKeys;

class DialPadController {
public:
    // The keys are added to the window, each named "Dial <title>".
    DialPadController(View::IWindow& window, UserAgent* userAgent);

    // A key's auto-repeat while it is held.
    void keyRepeated(int code);
    // The press or release that ends the stroke.
    void keyPressed(int code);
    void setHidden(bool hidden);
    View::IButton* button(int code) const;
    // Shared by every pad of the process, as the repeats are counted for whichever key.
    static int buttonHoldDownPeriod();
    static void resetButtonHoldDownPeriod();

private:
    UserAgent* m_pUserAgent;
    std::array<View::IButton*, 12> m_Buttons{};
};

class DTMFDialPadController {
public:
    DTMFDialPadController(View::IWindow& window, UserAgent* userAgent);
    void keyPressed(int code);

private:
    UserAgent* m_pUserAgent;
};

class DialableStringValidator {
public:
    // Not blank, and in its NFKC form only digits, ",", "*", "#", "+", "(", ")", "-", "." and blanks.
    bool isValid(const std::string& text) const;
};

} // namespace Client
