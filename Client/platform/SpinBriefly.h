#pragma once
// A short look at a condition before a thread goes to sleep on it. Hand-offs between the main
// thread and a worker mostly answer within microseconds, and being put to sleep and woken again
// costs more than that, most of all on a busy machine.

#include <chrono>
#include <thread>

namespace Client {

// Asks ready() again and again for about budget; true as soon as it holds. The caller then sleeps
// as before, so a false answer changes nothing but the time spent.
template <typename Ready>
bool SpinBriefly(Ready&& ready, std::chrono::microseconds budget = std::chrono::microseconds(50))
{
    const auto end = std::chrono::steady_clock::now() + budget;
    for (unsigned i = 1;; ++i) {
        if (ready())
            return true;
        if (i % 64 == 0) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            // Leaves the processor to a thread that waits for it, perhaps the one we wait for.
            std::this_thread::yield();
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace Client
