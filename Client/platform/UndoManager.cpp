/*
 * Sorts registered actions onto two stacks by what is running at the time, and runs the newest
 * action of either one on request.
 */
#include "Client/platform/UndoManager.h"

namespace Client {

void UndoStack::registerUndo(Action action)
{
    switch (m_State) {
    case State::Normal:
        m_Undo.push_back(std::move(action));
        m_Redo.clear();
        break;
    case State::Undoing:
        m_Redo.push_back(std::move(action));
        break;
    case State::Redoing:
        m_Undo.push_back(std::move(action));
        break;
    }
}

bool UndoStack::Run(std::vector<Action>& stack, State state)
{
    if (stack.empty() || m_State != State::Normal)
        return false;
    // Taken off first, since the action may register its inverse while it runs.
    Action action = std::move(stack.back());
    stack.pop_back();
    m_State = state;
    action();
    m_State = State::Normal;
    return true;
}

} // namespace Client
