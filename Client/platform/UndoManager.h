#pragma once
// The undo stack of a window: actions registered while nothing is being undone go on the undo
// stack (and clear the redo stack); those registered while an action is undone go on the redo
// stack, and those registered while one is redone back on the undo stack, so that an undo's own
// inverse becomes its redo. Main thread only.

#include <functional>
#include <vector>

namespace Client {

class UndoManager {
public:
    using Action = std::function<void()>;
    virtual ~UndoManager() = default;
    virtual void registerUndo(Action action) = 0;
};

class UndoStack final : public UndoManager {
public:
    void registerUndo(Action action) override;
    bool canUndo() const { return !m_Undo.empty(); }
    bool canRedo() const { return !m_Redo.empty(); }
    // Run the last action of the stack; false when there is none.
    bool undo() { return Run(m_Undo, State::Undoing); }
    bool redo() { return Run(m_Redo, State::Redoing); }

private:
    enum class State { Normal, Undoing, Redoing };
    bool Run(std::vector<Action>& stack, State state);
    std::vector<Action> m_Undo;
    std::vector<Action> m_Redo;
    State m_State = State::Normal;
};

} // namespace Client
