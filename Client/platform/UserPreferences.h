#pragma once
// The interface's own choices, typed, over the user defaults: each accessor reads or writes its key
// at once (the registered defaults answer for keys the user never set), and the defaults write a
// change to their file as it is made. Main thread only.

#include <cstdint>
#include <string>

#include "Client/platform/UserDefaults.h"

namespace Client {

class UserPreferences {
public:
    static constexpr const char* kPauseITunes = "kPauseITunes";
    static constexpr const char* kAlertsForIncomingCalls = "kAlertsForIncomingCalls";
    static constexpr const char* kChangeStatusIChat = "kChangeStatusIChat";
    static constexpr const char* kStatusMessageIChat = "kStatusMessageIChat";
    static constexpr const char* kMainWindowMode = "kMainWindowMode";
    static constexpr const char* kMainWindowContentType = "kMainWindowContentType";

    explicit UserPreferences(UserDefaults& defaults) : m_Defaults(defaults) {}

    bool pauseiTunes() const { return m_Defaults.boolForKey(kPauseITunes); }
    void setPauseiTunes(bool on) { m_Defaults.setObject(kPauseITunes, on); }
    bool displayAlertsForIncomingCalls() const { return m_Defaults.boolForKey(kAlertsForIncomingCalls); }
    void setDisplayAlertsForIncomingCalls(bool on) { m_Defaults.setObject(kAlertsForIncomingCalls, on); }
    bool changeiChatStatus() const { return m_Defaults.boolForKey(kChangeStatusIChat); }
    void setChangeiChatStatus(bool on) { m_Defaults.setObject(kChangeStatusIChat, on); }
    std::string iChatStatusMessage() const { return m_Defaults.stringForKey(kStatusMessageIChat); }
    void setIChatStatusMessage(const std::string& text) { m_Defaults.setObject(kStatusMessageIChat, text); }
    int64_t mainWindowMode() const { return m_Defaults.integerForKey(kMainWindowMode); }
    void setMainWindowMode(int64_t mode) { m_Defaults.setObject(kMainWindowMode, mode); }
    int64_t mainWindowContentType() const { return m_Defaults.integerForKey(kMainWindowContentType); }
    void setMainWindowContentType(int64_t type) { m_Defaults.setObject(kMainWindowContentType, type); }

private:
    UserDefaults& m_Defaults;
};

} // namespace Client
