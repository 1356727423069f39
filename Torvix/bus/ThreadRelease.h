#pragma once
// Embedded thread objects outlive their thread only if the thread has dropped its reference:
// the thread signals its end before it releases the object, so an owner that destroys the
// object right after End would race that release.

#include "core/Platform.h"
#include "core/Thread.h"

namespace Bus {

// Waits (bounded) until only the owner's reference is left.
inline void WaitForThreadRelease(Utils::CThread& thread, int timeoutMs = 5000)
{
    for (int waited = 0; thread.GetReferenceCount() > 1 && waited < timeoutMs; ++waited)
        CPlatform::DelayThread(1);
}

} // namespace Bus
