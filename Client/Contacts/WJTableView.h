#pragma once
// The one-column list of every contacts screen over a row list: hover mode (each row's tracking
// policy shows the buttons under the pointer) and keyboard mode (tracking paused, the keyboard row
// highlighted with its buttons shown); Up and Down move that row, Return acts on it, Right opens its
// numbers, Left and Escape go to the screen. The delayed steps (the highlight again, the return to
// hover mode) run 0.1 s later on the main loop, a new one cancelling the pending one. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/BaseTrackingPolicy.h"
#include "Client/view/RowListInputViews.h"
#include "useragent/MainThread.h"

namespace Client {

inline constexpr double kTableDelay = 0.1;
// How long typing may pause before the next letter starts a new type-select prefix.
inline constexpr double kTypeSelectPause = 1.0;

// A row's cell: its controls in the row, its policy and its keyboard-highlight style.
class TableCellView {
public:
    virtual ~TableCellView() = default;
    virtual TrackingPolicy* trackingPolicy() = 0;
    // The more button (the list's numbers pop-over), or none.
    virtual View::IButton* moreButton() { return nullptr; }
    virtual void showKeyBoardHighlight() { m_KeyboardHighlight = true; }
    virtual void hideKeyBoardHighlight() { m_KeyboardHighlight = false; }
    bool hasKeyBoardHighlight() const { return m_KeyboardHighlight; }
    // Return on the keyboard row: true when the cell acted itself.
    virtual bool performEnterKeyAction() { return false; }
    // What typing finds the row by when the list's source names nothing: the text it shows first.
    virtual std::string typeSelectString() { return {}; }

private:
    bool m_KeyboardHighlight = false;
};

class WJKeyeventDelegate {
public:
    virtual ~WJKeyeventDelegate() = default;
    virtual bool shouldSupportKeyHandling() { return true; }
    // False: the key is left to the window.
    virtual bool pressedLeftArrowKey() { return true; }
    virtual bool pressedEscKey() { return false; }
};

class WJTableDataSource {
public:
    virtual ~WJTableDataSource() = default;
    virtual int numberOfRows() = 0;
    // The cell of a row, made in the row view given; none for a row without controls.
    virtual std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) = 0;
    virtual bool shouldSelectRow(int) { return true; }
    // What typing selects a row by (its name); empty, the cell's own string; rows without one are
    // never found.
    virtual std::string typeSelectStringForRow(int) { return {}; }
};

class WJTableView {
public:
    WJTableView(View::IWindow& window, View::IRowList& list, IMainThread& loop, WJTableDataSource& source);
    ~WJTableView();
    WJTableView(const WJTableView&) = delete;
    WJTableView& operator=(const WJTableView&) = delete;

    void setKeyEventDelegate(WJKeyeventDelegate* delegate) { m_pKeyDelegate = delegate; }
    // The list's presses and typed characters (the mouse-down rule, type-select, Ctrl+D).
    void setInput(std::unique_ptr<View::IRowListInput> input);
    View::IRowListInput* input() const { return m_pInput.get(); }
    // The table's own action (the screen opens the highlighted row's details); Ctrl+D sends it.
    void setAction(std::function<void()> action) { m_Action = std::move(action); }
    void setAllowsTypeSelect(bool allows) { m_AllowsTypeSelect = allows; }
    // Ctrl+D (the platform's command key with D): true when taken.
    bool performKeyEquivalent(char32_t c, unsigned modifiers, bool autoRepeat);
    // A letter or digit typed into the focused list: true when taken.
    bool typeCharacter(char32_t c, unsigned modifiers);
    // A press on a row (-1 below the rows), before it has any other effect.
    void mouseDown(int row);
    // The table takes back the keyboard on the highlighted row when it next shows.
    void setRestoreFirstResponderOnNextAppearence();
    bool restorePending() const { return m_RestorePending; }
    // The screen's view shows again (the table is back in the window).
    void viewDidMoveToWindow();
    View::IRowList& list() { return m_List; }
    int numberOfRows() const { return int(m_Cells.size()); }
    TableCellView* cell(int row) const;
    int rowForCell(const TableCellView* cell) const;

    void reloadData();
    // The source's rows changed by rows coming and going only: those at `removed` (their indexes
    // before) went, those at `inserted` (their indexes after) came, the others kept their order.
    // Only those rows are made or freed; the others keep their cells, and the keyboard row and the
    // row under the pointer stay on their rows. Indexes that do not fit reload the whole table
    // (false).
    bool updateRows(std::vector<int> removed, std::vector<int> inserted);
    void enableTracking();
    void disableTracking();
    bool trackingEnabled() const { return m_TrackingEnabled; }
    void hideKeyBoardControls();
    // Every row's more button back to its resting picture; screens call it once their more
    // pop-over has closed (the keyboard's more action left it showing the open pop-over's).
    void resetStateOnPopoverClose();
    // The hovered row, else the keyboard row, else -1.
    int highlightedRow() const;
    int selectedRow() const { return m_Selected; }
    void showKeyBoardControlsOnRow(int row);
    void setIgnoreResignFirstResponder(bool ignore) { m_IgnoreResign = ignore; }
    // The list takes the keyboard (the screen's focus request).
    void makeFirstResponder();
    void resignFirstResponder();
    bool isKeyboardMode() const { return m_KeyboardMode; }

private:
    // The source's cell for a row view just put in at that row, tracking as the table does.
    std::unique_ptr<TableCellView> MakeCell(int row, View::IRow& rowView);
    // Each row named after its place, from the first row given on.
    void NameRows(int from);
    bool Key(View::Key key);
    void SwitchToKeyboardMode();
    void RequestHoverMode();
    void ApplyHighlight(bool blue);
    void ScheduleBlueHighlight();
    void Reschedule(PerformId& pending, double delay, std::function<void()> step);
    void Select(int row);
    void MoreHandling();
    void TypeSelect(char32_t c);

    View::IWindow& m_Window;
    View::IRowList& m_List;
    IMainThread& m_Loop;
    WJTableDataSource& m_Source;
    WJKeyeventDelegate* m_pKeyDelegate = nullptr;
    std::vector<std::unique_ptr<TableCellView>> m_Cells;
    int m_Selected = -1;
    bool m_TrackingEnabled = true;
    bool m_IgnoreResign = false;
    bool m_KeyboardMode = false;
    bool m_AllowsTypeSelect = true;
    bool m_RestorePending = false;
    int m_RestoreOnRow = -1;
    std::function<void()> m_Action;
    std::unique_ptr<View::IRowListInput> m_pInput;
    std::u32string m_TypedPrefix;
    PerformId m_BluePending = 0, m_HoverPending = 0, m_TypedPending = 0;
    // Cleared when the table goes: a delayed step that outlives it finds it gone.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
