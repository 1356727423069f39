#pragma once
// Which items of the main window's view menu are enabled: none of the content switches while
// search results cover the window, and never the switch to the content already shown.

namespace Client {

class WindowMenuItemValidator {
public:
    WindowMenuItemValidator(int mainWindowMode, int mainWindowContentType)
        : m_Mode(mainWindowMode), m_ContentType(mainWindowContentType)
    {
    }
    bool isValidMenuItem(int tag) const
    {
        if (tag < 100 || tag > 104)
            return true;
        if (m_Mode == 2 || m_Mode == 4)
            return false;
        switch (tag) {
        case 100: return m_ContentType != 2;
        case 101: return m_ContentType != 3;
        case 102: return m_ContentType != 4;
        case 103: return m_ContentType != 5;
        default: return m_Mode == 1;
        }
    }

private:
    int m_Mode;
    int m_ContentType;
};

} // namespace Client
