/*
 * Turns presses on the pad buttons into key codes for the user agent, and checks whether a text
 * can be dialled. The main pad also counts auto-repeats in one process-wide counter, which
 * keyRepeated raises and keyPressed consults when 0 ends its stroke. The DTMF pad passes its codes
 * on unchanged.
 */
#include "Client/Calls/DialPadController.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "useragent/UserAgent.h"

namespace Client {

namespace {
int g_ButtonHoldDownPeriod = 0;
}

const std::array<DialPadKey, 12> kDialPadKeys = {{{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"5", 5}, {"6", 6},
                                                  {"7", 7}, {"8", 8}, {"9", 9}, {"*", kStarKey}, {"0", 0},
                                                  {"#", kHashKey}}};

int DialPadController::buttonHoldDownPeriod() { return g_ButtonHoldDownPeriod; }
void DialPadController::resetButtonHoldDownPeriod() { g_ButtonHoldDownPeriod = 0; }

DialPadController::DialPadController(View::IWindow& window, UserAgent* userAgent) : m_pUserAgent(userAgent)
{
    for (const DialPadKey& key : kDialPadKeys) {
        View::IButton& b = window.addButton(std::string("Dial ") + key.title);
        b.setTitle(key.title);
        const int code = key.code;
        b.setAction([this, code] { keyPressed(code); });
        // The codes 0 to 11 double as indexes, so "*" sits at 10 and "#" at 11. kPlusKey (12) has
        // no button, and button(12) returns null.
        m_Buttons[size_t(code)] = &b;
    }
}

View::IButton* DialPadController::button(int code) const
{
    return code >= 0 && code < int(m_Buttons.size()) ? m_Buttons[size_t(code)] : nullptr;
}

void DialPadController::setHidden(bool hidden)
{
    for (View::IButton* b : m_Buttons)
        if (b)
            b->setHidden(hidden);
}

void DialPadController::keyRepeated(int) { ++g_ButtonHoldDownPeriod; }

void DialPadController::keyPressed(int code)
{
    // With the limit at 4, a 0 after three repeats is sent as 0 and after four as 12. Other keys
    // do not look at the counter.
    if (code == 0 && g_ButtonHoldDownPeriod >= kLongPressRepeats) {
        g_ButtonHoldDownPeriod = 0;
        code = kPlusKey;
    }
    if (m_pUserAgent)
        m_pUserAgent->digitPressed(code);
}

DTMFDialPadController::DTMFDialPadController(View::IWindow& window, UserAgent* userAgent) : m_pUserAgent(userAgent)
{
    for (const DialPadKey& key : kDialPadKeys) {
        View::IButton& b = window.addButton(std::string("Keypad ") + key.title);
        b.setTitle(key.title);
        const int code = key.code;
        b.setAction([this, code] { keyPressed(code); });
    }
}

void DTMFDialPadController::keyPressed(int code)
{
    if (m_pUserAgent)
        m_pUserAgent->digitPressed(code);
}

bool DialableStringValidator::isValid(const std::string& text) const
{
    // Blank text needs its own test, because the space is in the allowed set below and would pass
    // it.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        return false;
    // The compatibility form folds full-width characters into plain ones, so full-width digits
    // typed with an input method count as digits.
    const icu::UnicodeString normal = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return false;
    static const icu::UnicodeString allowed = icu::UnicodeString::fromUTF8("1234567890,*#+()-. ");
    for (int32_t i = 0; i < normal.length(); ++i)
        if (allowed.indexOf(normal.charAt(i)) < 0)
            return false;
    return true;
}

} // namespace Client
