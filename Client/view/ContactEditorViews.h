#pragma once
// What the contact editor needs beyond the common passive views: a photo that shows image data, a
// note the user edits, a window-modal file chooser, and controls placed at frames of their own
// (the form's rows follow fixed figures, not the window's arrangement).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Client/view/Views.h"
#include "Client/view/WidgetGeometry.h"

namespace Client::View {

// An image view that shows encoded image data (PNG); without data it shows its named image.
class IImageDataView : public IImageView {
public:
    // Empty data clears it, so the named image shows again.
    virtual void setImageData(const std::vector<uint8_t>& png) = 0;
    virtual std::vector<uint8_t> imageData() const = 0;
};

// Multi-line plain text that the user edits. Tab and Shift+Tab go to the key handler first (which
// answers whether it took the key) and otherwise move the focus; they never enter the text.
class IEditableTextView : public ITextView {
public:
    // Hears what the user types, never a text set by the controller.
    virtual void setTextChangedAction(std::function<void()> action) = 0;
    virtual void setKeyHandler(std::function<bool(Key)> handler) = 0;
    // As typing at the end of the text: the text grows and the change action runs.
    virtual void typeText(const std::string& text) = 0;
};

// A file chooser, window-modal over its parent; it returns at once and done hears the chosen path,
// or none when the user cancelled.
class IFileOpenDialog {
public:
    virtual ~IFileOpenDialog() = default;
    virtual std::string accessibleName() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    // As "Images (*.png *.jpg)": what the chooser lists.
    virtual void setNameFilter(const std::string& filter) = 0;
    virtual void beginSheet(std::function<void(std::optional<std::string> path)> done) = 0;
    virtual bool isShown() const = 0;
    // Closes it as Cancel does.
    virtual void cancel() = 0;
};

// A frame in points from the top left corner of the window or panel that holds the control.
using ControlFrame = Rect;

} // namespace Client::View
