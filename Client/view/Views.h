#pragma once
// Passive views: controllers set properties of view objects and give them actions; the objects
// know nothing of controllers. Every control is given its accessible name when it is made, and a
// window's keyboard path is its tab order (the order controls were added), Return for the default
// button and Escape for the cancel button. Labels, fields and items show plain text, never markup.
// A backend (headless for tests, Qt Widgets for the desktop) makes the objects.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Client::View {

enum class Key { Tab, BackTab, Return, Escape, Space };

class IControl {
public:
    virtual ~IControl() = default;
    virtual std::string accessibleName() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isHidden() const = 0;
};

// Images with a "BT" (normal) and "GY" (disabled) ending; the button shows the variant of its
// state when the catalogue has it, and keeps its image otherwise.
class IImageCatalog {
public:
    virtual ~IImageCatalog() = default;
    virtual bool hasImage(const std::string& name) const = 0;
};
std::string imageVariant(const std::string& current, bool enabled, const IImageCatalog* catalog);

class IButton : public virtual IControl {
public:
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual void setImageName(const std::string& name) = 0;
    virtual std::string imageName() const = 0;
    virtual void setAction(std::function<void()> action) = 0;
    // As a click: nothing happens while disabled.
    virtual void click() = 0;
};

class ILabel : public virtual IControl {
public:
    virtual void setText(const std::string& text) = 0;
    virtual std::string text() const = 0;
};

class ITextField : public virtual IControl {
public:
    virtual void setText(const std::string& text) = 0;
    virtual std::string text() const = 0;
    virtual void setPlaceholder(const std::string& text) = 0;
    virtual std::string placeholder() const = 0;
    // What the field shows: the text, or one mask character per character for a secure field.
    virtual std::string displayedText() const = 0;
};

class IPopUp : public virtual IControl {
public:
    virtual void setItems(const std::vector<std::string>& items) = 0;
    virtual std::vector<std::string> items() const = 0;
    virtual void selectItem(int index) = 0;
    virtual int selectedIndex() const = 0;
};

class IWindow {
public:
    virtual ~IWindow() = default;
    virtual void setTitle(const std::string& title) = 0;
    virtual std::string title() const = 0;
    virtual IButton& addButton(const std::string& accessibleName) = 0;
    virtual ILabel& addLabel(const std::string& accessibleName) = 0;
    virtual ITextField& addTextField(const std::string& accessibleName) = 0;
    virtual ITextField& addSecureField(const std::string& accessibleName) = 0;
    virtual IPopUp& addPopUp(const std::string& accessibleName) = 0;
    virtual void setDefaultButton(IButton& button) = 0;
    virtual void setCancelButton(IButton& button) = 0;
    virtual void show() = 0;
    // A key typed into the window.
    virtual void sendKey(Key key) = 0;
    // The control that has the keyboard focus, or null.
    virtual IControl* focusedControl() = 0;
    virtual std::vector<IControl*> controls() = 0;
    IControl* findByAccessibleName(const std::string& name);
};

class IViewFactory {
public:
    virtual ~IViewFactory() = default;
    virtual std::unique_ptr<IWindow> makeWindow(const std::string& accessibleName) = 0;
    // A window-modal dialog over parent.
    virtual std::unique_ptr<IWindow> makeSheet(IWindow& parent, const std::string& accessibleName) = 0;
};

// Layouts: what a window description held, as one builder each.
struct LocationEditorLayout {
    ITextField* name;
    ITextField* number;
    IPopUp* type;
    IButton* save;
    IButton* cancel;
};
LocationEditorLayout buildLocationEditor(IWindow& window);

struct LoginLayout {
    ILabel* status;
    ITextField* extension;
    ITextField* password;
    IButton* login;
    IButton* cancel;
};
LoginLayout buildLogin(IWindow& window);

} // namespace Client::View
