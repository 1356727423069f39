#pragma once
// What a row list hears beyond its navigation keys: a press on a row (before the press does
// anything else) and the characters typed into the focused list, letters and digits and the
// combinations with the command key (Ctrl on Linux), with the platform's auto-repeat flag.

#include <functional>

namespace Client::View {

class IRowList;

class IRowListInput {
public:
    virtual ~IRowListInput() = default;
    // row is -1 for a press below the last row.
    virtual void setPressHandler(std::function<void(int row)> handler) = 0;
    // Answers whether the list used the character; one it leaves goes on to the window.
    virtual void setCharacterHandler(std::function<bool(char32_t character, unsigned modifiers, bool autoRepeat)> handler) = 0;
    // As the user pressing a row, or typing into the focused list.
    virtual void pressRow(int row) = 0;
    virtual bool typeCharacter(char32_t character, unsigned modifiers, bool autoRepeat = false) = 0;
};

// The handlers every backend keeps.
class RowListInputBase : public IRowListInput {
public:
    void setPressHandler(std::function<void(int)> h) override { m_Press = std::move(h); }
    void setCharacterHandler(std::function<bool(char32_t, unsigned, bool)> h) override { m_Character = std::move(h); }
    void pressRow(int row) override
    {
        if (m_Press)
            m_Press(row);
    }
    bool typeCharacter(char32_t c, unsigned modifiers, bool autoRepeat = false) override
    {
        return m_Character && m_Character(c, modifiers, autoRepeat);
    }

private:
    std::function<void(int)> m_Press;
    std::function<bool(char32_t, unsigned, bool)> m_Character;
};

} // namespace Client::View
