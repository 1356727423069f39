#include "Client/view/headless/HeadlessViews.h"

#include <algorithm>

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
    void setToolTip(const std::string& t) override { m_ToolTip = t; }
    std::string toolTip() const override { return m_ToolTip; }
    bool takesFocus() const { return m_Focusable && m_Enabled && !m_Hidden; }

private:
    std::string m_Name, m_ToolTip;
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

class TextView final : public Control, public ITextView {
public:
    explicit TextView(std::string name) : Control(std::move(name), true) {}
    void setText(const std::string& t) override { m_Text = t; }
    std::string text() const override { return m_Text; }

private:
    std::string m_Text;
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
    void openMenu() override { m_Open = isEnabled() && !isHidden(); }
    void closeMenu() override { m_Open = false; }
    bool isMenuOpen() const override { return m_Open; }
    void setEnabled(bool e) override
    {
        Control::setEnabled(e);
        m_Open = m_Open && e;
    }

private:
    std::vector<std::string> m_Items;
    int m_Selected = -1;
    bool m_Open = false;
};

class MenuItem final : public Control, public IMenuItem {
public:
    explicit MenuItem(std::string name) : Control(std::move(name), false) {}
    void setTitle(const std::string& t) override { m_Title = t; }
    std::string title() const override { return m_Title; }
    void setKeyEquivalent(const std::string& k) override { m_Key = k; }
    std::string keyEquivalent() const override { return m_Key; }
    void setAction(std::function<void()> a) override { m_Action = std::move(a); }
    void activate() override
    {
        if (isEnabled() && !isHidden() && m_Action)
            m_Action();
    }

private:
    std::string m_Title, m_Key;
    std::function<void()> m_Action;
};

class Menu final : public IMenu {
public:
    explicit Menu(std::string name) : m_Name(std::move(name)) {}
    std::string accessibleName() const override { return m_Name; }
    IMenuItem& addItem(const std::string& n) override { return *m_Items.emplace_back(std::make_unique<MenuItem>(n)); }
    std::vector<IMenuItem*> items() override
    {
        std::vector<IMenuItem*> out;
        for (auto& i : m_Items)
            out.push_back(i.get());
        return out;
    }
    bool performKeyEquivalent(const std::string& key) override
    {
        for (auto& i : m_Items)
            if (!key.empty() && i->keyEquivalent() == key && i->isEnabled() && !i->isHidden()) {
                i->activate();
                return true;
            }
        return false;
    }

private:
    std::string m_Name;
    std::vector<std::unique_ptr<MenuItem>> m_Items;
};

class Table final : public Control, public ITable {
public:
    explicit Table(std::string name) : Control(std::move(name), true) {}
    void setColumns(const std::vector<std::string>& t) override { m_Columns = t; }
    std::vector<std::string> columns() const override { return m_Columns; }
    void setRows(const std::vector<std::vector<std::string>>& rows) override
    {
        m_Rows = rows;
        if (m_Selected >= rowCount())
            Select(-1);
    }
    int rowCount() const override { return int(m_Rows.size()); }
    std::string cellText(int r, int c) const override
    {
        // Cells beyond the columns are not shown.
        if (r < 0 || r >= rowCount() || c < 0 || c >= int(m_Columns.size()) || c >= int(m_Rows[size_t(r)].size()))
            return {};
        return m_Rows[size_t(r)][size_t(c)];
    }
    void selectRow(int r) override
    {
        if (r >= -1 && r < rowCount())
            Select(r);
    }
    int selectedRow() const override { return m_Selected; }
    void setSelectionAction(std::function<void(int)> a) override { m_Action = std::move(a); }
    void step(int by)
    {
        if (rowCount() == 0)
            return;
        selectRow(m_Selected < 0 ? 0 : std::clamp(m_Selected + by, 0, rowCount() - 1));
    }

private:
    void Select(int r)
    {
        if (r == m_Selected)
            return;
        m_Selected = r;
        if (m_Action)
            m_Action(r);
    }
    std::vector<std::string> m_Columns;
    std::vector<std::vector<std::string>> m_Rows;
    int m_Selected = -1;
    std::function<void(int)> m_Action;
};

class TabBar final : public Control, public ITabBar {
public:
    explicit TabBar(std::string name) : Control(std::move(name), true) {}
    void setTabs(const std::vector<std::string>& t) override
    {
        m_Tabs = t;
        m_Selected = t.empty() ? -1 : 0;
    }
    std::vector<std::string> tabs() const override { return m_Tabs; }
    void selectTab(int i) override
    {
        if (i < 0 || i >= int(m_Tabs.size()) || i == m_Selected)
            return;
        m_Selected = i;
        if (m_Action)
            m_Action(i);
    }
    int selectedIndex() const override { return m_Selected; }
    void setSelectionAction(std::function<void(int)> a) override { m_Action = std::move(a); }

private:
    std::vector<std::string> m_Tabs;
    int m_Selected = -1;
    std::function<void(int)> m_Action;
};

class ProgressIndicator final : public Control, public IProgressIndicator {
public:
    explicit ProgressIndicator(std::string name) : Control(std::move(name), false) {}
    void setRange(int lo, int hi) override
    {
        m_Min = lo;
        m_Max = std::max(lo, hi);
        m_Value = std::clamp(m_Value, m_Min, m_Max);
    }
    int minimum() const override { return m_Min; }
    int maximum() const override { return m_Max; }
    void setValue(int v) override { m_Value = std::clamp(v, m_Min, m_Max); }
    int value() const override { return m_Value; }
    void setIndeterminate(bool i) override { m_Indeterminate = i; }
    bool isIndeterminate() const override { return m_Indeterminate; }

private:
    int m_Min = 0, m_Max = 100, m_Value = 0;
    bool m_Indeterminate = false;
};

class ImageView final : public Control, public IImageView {
public:
    explicit ImageView(std::string name) : Control(std::move(name), false) {}
    void setImageName(const std::string& n) override { m_Image = n; }
    std::string imageName() const override { return m_Image; }
    void setCornerRadius(float r) override { m_Radius = std::max(0.0f, r); }
    float cornerRadius() const override { return m_Radius; }

private:
    std::string m_Image;
    float m_Radius = 0;
};

class RenderView final : public Control, public IRenderView {
public:
    explicit RenderView(std::string name) : Control(std::move(name), false) {}
    void setContentSize(int w, int h) override { m_Size = {std::max(0, w), std::max(0, h)}; }
    std::pair<int, int> contentSize() const override { return m_Size; }

private:
    std::pair<int, int> m_Size{0, 0};
};

class Window final : public IPopover {
public:
    Window(std::string name, const IImageCatalog* images, bool popover = false)
        : m_Name(std::move(name)), m_pImages(images), m_Popover(popover)
    {
    }
    void setTitle(const std::string& t) override { m_Title = t; }
    std::string title() const override { return m_Title; }
    IButton& addButton(const std::string& n) override { return Add(std::make_unique<Button>(n, m_pImages)); }
    ILabel& addLabel(const std::string& n) override { return Add(std::make_unique<Label>(n)); }
    ITextField& addTextField(const std::string& n) override { return Add(std::make_unique<TextField>(n, false)); }
    ITextField& addSecureField(const std::string& n) override { return Add(std::make_unique<TextField>(n, true)); }
    IPopUp& addPopUp(const std::string& n) override { return Add(std::make_unique<PopUp>(n)); }
    ITable& addTable(const std::string& n) override { return Add(std::make_unique<Table>(n)); }
    ITabBar& addTabBar(const std::string& n) override { return Add(std::make_unique<TabBar>(n)); }
    IProgressIndicator& addProgressIndicator(const std::string& n) override
    {
        return Add(std::make_unique<ProgressIndicator>(n));
    }
    IImageView& addImageView(const std::string& n) override { return Add(std::make_unique<ImageView>(n)); }
    IRenderView& addRenderView(const std::string& n) override { return Add(std::make_unique<RenderView>(n)); }
    ITextView& addTextView(const std::string& n) override { return Add(std::make_unique<TextView>(n)); }
    IButton& addMessageButton(const std::string& n) override { return Add(std::make_unique<Button>(n, m_pImages)); }
    bool isShown() const override { return m_Shown; }
    void close() override { m_Shown = false; }
    void makeFirstResponder(IControl& control) override
    {
        for (size_t i = 0; i < m_Controls.size(); ++i)
            if (m_Controls[i].get() == &control && m_Controls[i]->takesFocus())
                m_Focus = int(i);
    }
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
        IControl* focused = focusedControl();
        // An open menu takes the keys: Escape shuts it, Return chooses the item it shows.
        if (auto* p = dynamic_cast<PopUp*>(focused); p && p->isMenuOpen()) {
            if (key == Key::Escape || key == Key::Return)
                p->closeMenu();
            return;
        }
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
            else if (m_Popover)
                close();
            break;
        case Key::Space:
            if (auto* b = dynamic_cast<IButton*>(focused))
                b->click();
            else if (auto* p = dynamic_cast<IPopUp*>(focused))
                p->openMenu();
            break;
        case Key::Up:
        case Key::Down:
            if (auto* t = dynamic_cast<Table*>(focused))
                t->step(key == Key::Up ? -1 : 1);
            break;
        case Key::Left:
        case Key::Right:
            if (auto* t = dynamic_cast<TabBar*>(focused))
                t->selectTab(t->selectedIndex() + (key == Key::Left ? -1 : 1));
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
    IMenu& addMenu(const std::string& n) override { return *m_Menus.emplace_back(std::make_unique<Menu>(n)); }
    std::vector<IMenu*> menus() override
    {
        std::vector<IMenu*> out;
        for (auto& m : m_Menus)
            out.push_back(m.get());
        return out;
    }
    void setHeight(int h) override { m_Height = h < m_MinHeight ? m_MinHeight : h; }
    int height() const override { return m_Height; }
    void setMinimumHeight(int h) override { m_MinHeight = h < 0 ? 0 : h; }
    int minimumHeight() const override { return m_MinHeight; }
    void setBackgroundGradient(const std::vector<GradientStop>& stops, float) override { m_Gradient = stops; }
    std::vector<GradientStop> backgroundGradient() const override { return m_Gradient; }
    void requestAttention() override { ++m_Attention; }
    int attentionRequests() const override { return m_Attention; }
    void setCloseHandler(std::function<void()> handler) override { m_OnClose = std::move(handler); }
    void setCharacterHandler(std::function<bool(char32_t, unsigned)> handler) override { m_OnCharacter = std::move(handler); }
    void setFloating(bool f) override { m_Floating = f; }
    bool isFloating() const override { return m_Floating; }
    // No time passes here: the fade ends at once.
    void fadeIn(double) override
    {
        show();
        m_Opacity = 1;
    }
    double opacity() const override { return m_Shown ? m_Opacity : 0; }
    void typeCharacter(char32_t c, unsigned modifiers) override
    {
        // A focused text field takes what is typed.
        if (auto* f = dynamic_cast<ITextField*>(focusedControl())) {
            if (!(modifiers & (kControlKey | kCommandKey)) && c < 0x80) {
                f->setText(f->text() + char(c));
                return;
            }
        }
        if (m_OnCharacter)
            m_OnCharacter(c, modifiers);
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
    bool m_Popover;
    std::vector<std::unique_ptr<Menu>> m_Menus;
    int m_Height = 480;
    int m_MinHeight = 0;
    std::vector<GradientStop> m_Gradient;
    int m_Attention = 0;
    std::function<void()> m_OnClose;
    std::function<bool(char32_t, unsigned)> m_OnCharacter;
    bool m_Floating = false;
    double m_Opacity = 1;
};

class StatusIcon final : public IStatusIcon {
public:
    void setToolTip(const std::string& t) override { m_ToolTip = t; }
    std::string toolTip() const override { return m_ToolTip; }
    void setImageName(const std::string& n) override { m_Image = n; }
    void setClickAction(std::function<void()> a) override { m_Click = std::move(a); }
    void show() override { m_Shown = true; }
    bool isShown() const override { return m_Shown; }
    void click() override
    {
        if (m_Shown && m_Click)
            m_Click();
    }

private:
    std::string m_ToolTip, m_Image;
    std::function<void()> m_Click;
    bool m_Shown = false;
};

class Alert final : public IAlert {
public:
    Alert(std::string name, const IImageCatalog* images, const HeadlessViewFactory::AlertResponder* responder)
        : m_Name(std::move(name)), m_pImages(images), m_pResponder(responder)
    {
    }
    std::string accessibleName() const override { return m_Name; }
    void setTitle(const std::string& t) override { m_Title = t; }
    std::string title() const override { return m_Title; }
    void setMessageText(const std::string& t) override { m_Message = t; }
    std::string messageText() const override { return m_Message; }
    void setInformativeText(const std::string& t) override { m_Informative = t; }
    std::string informativeText() const override { return m_Informative; }
    IButton& addButton(const std::string& title) override
    {
        auto& b = *m_Buttons.emplace_back(std::make_unique<Button>(title, m_pImages));
        b.setTitle(title);
        const int response = kFirstButtonResponse + int(m_Buttons.size()) - 1;
        b.setAction([this, response] { Answer(response); });
        return b;
    }
    std::vector<IButton*> buttons() override
    {
        std::vector<IButton*> out;
        for (auto& b : m_Buttons)
            out.push_back(b.get());
        return out;
    }
    void setCancelButton(IButton& b) override { m_pCancel = &b; }
    int runModal() override
    {
        m_Shown = true;
        m_Response = kNoResponse;
        if (m_pResponder && *m_pResponder)
            (*m_pResponder)(*this);
        m_Shown = false;
        return m_Response;
    }
    void beginSheet(std::function<void(int)> done) override
    {
        m_Done = std::move(done);
        m_Shown = true;
    }
    bool isShown() const override { return m_Shown; }
    void sendKey(Key key) override
    {
        if (!m_Shown)
            return;
        if (key == Key::Return && !m_Buttons.empty())
            m_Buttons.front()->click();
        else if (key == Key::Escape && m_pCancel)
            m_pCancel->click();
    }

private:
    void Answer(int response)
    {
        m_Response = response;
        m_Shown = false;
        if (auto done = std::move(m_Done))
            done(response);
    }
    std::string m_Name, m_Title, m_Message, m_Informative;
    const IImageCatalog* m_pImages;
    const HeadlessViewFactory::AlertResponder* m_pResponder;
    std::vector<std::unique_ptr<Button>> m_Buttons;
    IButton* m_pCancel = nullptr;
    std::function<void(int)> m_Done;
    int m_Response = kNoResponse;
    bool m_Shown = false;
};

} // namespace

std::unique_ptr<IAlert> HeadlessViewFactory::makeAlert(IWindow*, const std::string& accessibleName)
{
    return std::make_unique<Alert>(accessibleName, m_pImages, &m_Responder);
}

std::unique_ptr<IPopover> HeadlessViewFactory::makePopover(IWindow&, const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, m_pImages, true);
}

std::unique_ptr<IStatusIcon> HeadlessViewFactory::makeStatusIcon(const std::string&)
{
    return std::make_unique<StatusIcon>();
}

std::unique_ptr<IMenu> HeadlessViewFactory::makeMenu(const std::string& accessibleName)
{
    return std::make_unique<Menu>(accessibleName);
}

std::unique_ptr<IWindow> HeadlessViewFactory::makeWindow(const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, m_pImages);
}

std::unique_ptr<IWindow> HeadlessViewFactory::makeSheet(IWindow&, const std::string& accessibleName)
{
    return std::make_unique<Window>(accessibleName, m_pImages);
}

} // namespace Client::View
