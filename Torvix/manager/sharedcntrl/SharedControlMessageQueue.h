#pragma once
// The bounded first-in-first-out list of serialised messages that waits for the paired device: a
// session's resend queue and the manager's login queue. Every operation takes the queue's own lock,
// since the login queue is filled on one thread and emptied on another.

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace Control {

class CSharedControlMessageQueue {
public:
    CSharedControlMessageQueue();
    ~CSharedControlMessageQueue();

    CSharedControlMessageQueue(const CSharedControlMessageQueue&) = delete;
    // Empties this queue and copies the other's texts; nothing for self-assignment.
    CSharedControlMessageQueue& operator=(const CSharedControlMessageQueue& other);

    // Appends the text (index below 0) or inserts it before the position; false when full.
    bool AddMessage(Utils::CStringW& text, int index = -1);
    // Moves the oldest text into text; false, with text emptied, when the queue is empty.
    bool GetMessage(Utils::CStringW& text);
    int GetQueueSize();
    void RemoveAll();

private:
    Utils::CArray<Utils::CStringW> m_Texts;
    mutable Utils::CSyncLock m_Lock;
    bool m_bActive;
};

} // namespace Control
