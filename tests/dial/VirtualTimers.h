#pragma once
// The collector's timers run on the shared virtual clock of the bus's timer service.

#include "../support/VirtualClock.h"

namespace DialTest {
using CVirtualTimers = TestSupport::CVirtualClock;
} // namespace DialTest
