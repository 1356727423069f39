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

bool UndoStack::undo()
{
    if (m_Undo.empty() || m_State != State::Normal)
        return false;
    Action action = std::move(m_Undo.back());
    m_Undo.pop_back();
    m_State = State::Undoing;
    action();
    m_State = State::Normal;
    return true;
}

bool UndoStack::redo()
{
    if (m_Redo.empty() || m_State != State::Normal)
        return false;
    Action action = std::move(m_Redo.back());
    m_Redo.pop_back();
    m_State = State::Redoing;
    action();
    m_State = State::Normal;
    return true;
}

} // namespace Client
