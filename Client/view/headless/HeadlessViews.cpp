#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class Control : public virtual IControl {
public:
    explicit Control(std::string name, bool focusable) : m_Name(std::move(name)), m_Focusable(focusable) {}
    std::string accessibleName() const override { return m_Name; }
    void setEnabled(bool e) override { m_Enabled = e; }
    bool isEnabled() const override { return m_Enabled; }
    void setHidden(bool h) override { m_Hidden = h; }
    bool isHidden() const override { return m_Hidden; }
    bool takesFocus() const { return m_Focusable && m_Enabled && !m_Hidden; }

private:
    std::string m_Name;
    bool m_Focusable;
    bool m_Enabled = true;
    bool m_Hidden = false;
};

class Button final : public Control, public IButton {
public:
    Button(std::string name, const IImageCatalog* images) : Control(std::move(name), true), m_pImages(images) {}
    void setEnabled(bool e) override
    {
        m_Image = imageVariant(m_Image, e, m_pImages);
        Control::setEnabled(e);
    }
    void setTitle(const std::string& t) override { m_Title = t; }
    std::string title() const override { return m_Title; }
    void setImageName(const std::string& n) override { m_Image = n; }
    std::string imageName() const override { return m_Image; }
    void setAction(std::function<void()> a) override { m_Action = std::move(a); }
    void click() override
    {
        if (isEnabled() && !isHidden() && m_Action)
            m_Action();
    }

private:
    const IImageCatalog* m_pImages;
    std::string m_Title, m_Image;
    std::function<void()> m_Action;
};

class Label final : public Control, public ILabel {
public:
    explicit Label(std::string name) : Control(std::move(name), false) {}
    void setText(const std::string& t) override { m_Text = t; }
    std::string text() const override { return m_Text; }

private:
    std::string m_Text;
};

class TextField final : public Control, public ITextField {
public:
    TextField(std::string name, bool secure) : Control(std::move(name), true), m_Secure(secure) {}
    void setText(const std::string& t) override { m_Text = t; }
    std::string text() const override { return m_Text; }
    void setPlaceholder(const std::string& t) override { m_Placeholder = t; }
    std::string placeholder() const override { return m_Placeholder; }
    std::string displayedText() const override
    {
        if (!m_Secure)
            return m_Text;
        std::string masked;
        for (unsigned char c : m_Text)
            if ((c & 0xC0) != 0x80)
                masked += "\xe2\x97\x8f"; // one dot per character
        return masked;
    }

private:
    bool m_Secure;
    std::string m_Text, m_Placeholder;
};

class PopUp final : public Control, public IPopUp {
public:
    explicit PopUp(std::string name) : Control(std::move(name), true) {}
    void setItems(const std::vector<std::string>& items) override
    {
        m_Items = items;
        m_Selected = items.empty() ? -1 : 0;
    }
    std::vector<std::string> items() const override { return m_Items; }
    void selectItem(int i) override
    {
        if (i >= 0 && i < int(m_Items.size()))
            m_Selected = i;
    }
    int selectedIndex() const override { return m_Selected; }

private:
    std::vector<std::string> m_Items;
    int m_Selected = -1;
};

class Window final : public IWindow {
public:
    Window(std::string name, const IImageCatalog* images) : m_Name(std::move(name)), m_pImages(images) {}
    void setTitle(const std::string& t) override { m_Title = t; }
    std::string title() const override { return m_Title; }
    IButton& addButton(const std::string& n) override { return Add(std::make_unique<Button>(n, m_pImages)); }
    ILabel& addLabel(const std::string& n) override { return Add(std::make_unique<Label>(n)); }
    ITextField& addTextField(const std::string& n) override { return Add(std::make_unique<TextField>(n, false)); }
    ITextField& addSecureField(const std::string& n) override { return Add(std::make_unique<TextField>(n, true)); }
    IPopUp& addPopUp(const std::string& n) override { return Add(std::make_unique<PopUp>(n)); }
    void setDefaultButton(IButton& b) override { m_pDefault = &b; }
    void setCancelButton(IButton& b) override { m_pCancel = &b; }
    void show() override
    {
        m_Shown = true;
        if (m_Focus < 0)
            MoveFocus(+1);
    }
    void sendKey(Key key) override
    {
        switch (key) {
        case Key::Tab: MoveFocus(+1); break;
        case Key::BackTab: MoveFocus(-1); break;
        case Key::Return:
            if (m_pDefault)
                m_pDefault->click();
            break;
        case Key::Escape:
            if (m_pCancel)
                m_pCancel->click();
            break;
        case Key::Space:
            if (auto* b = dynamic_cast<IButton*>(focusedControl()))
                b->click();
            break;
        }
    }
    IControl* focusedControl() override { return m_Focus >= 0 ? m_Controls[size_t(m_Focus)].get() : nullptr; }
    std::vector<IControl*> controls() override
    {
        std::vector<IControl*> out;
        for (auto& c : m_Controls)
            out.push_back(c.get());
        return out;
    }

private:
    template <class T>
    T& Add(std::unique_ptr<T> control)
    {
        T& ref = *control;
        m_Controls.push_back(std::move(control));
        return ref;
    }
    void MoveFocus(int step)
    {
        const int n = int(m_Controls.size());
        for (int i = 1; i <= n; ++i) {
            int at = m_Focus < 0 ? (step > 0 ? i - 1 : n - i) : ((m_Focus + step * i) % n + n) % n;
            if (static_cast<Control*>(m_Controls[size_t(at)].get())->takesFocus()) {
                m_Focus = at;
                return;
            }
        }
    }

    std::string m_Name, m_Title;
    const IImageCatalog* m_pImages;
    std::vector<std::unique_ptr<Control>> m_Controls;
    IButton* m_pDefault = nullptr;
    IButton* m_pCancel = nullptr;
    int m_Focus = -1;
    bool m_Shown = false;
};

} // namespace

std::unique_ptr<IWindow> HeadlessViewFactory::makeWindow(const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, m_pImages);
}

std::unique_ptr<IWindow> HeadlessViewFactory::makeSheet(IWindow&, const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, m_pImages);
}

} // namespace Client::View
