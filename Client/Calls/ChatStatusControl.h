#pragma once
// What the interface asks of the chat-status control during calls: the display name of the chat
// application whose status it changes. Without a session bus the stand-in knows of none.

#include <string>

namespace Client {

class IChatStatusControl {
public:
    virtual ~IChatStatusControl() = default;
    virtual std::string applicableApplicationDisplayName() const = 0;
};

class UnknownChatApplication final : public IChatStatusControl {
public:
    std::string applicableApplicationDisplayName() const override { return "?"; }
};

} // namespace Client
