#include "CertState.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> sg_state{CMT_STATE_HOLD};

int Normalised(int word) { return (word & CMT_STATE_SHUTDOWN) != 0 ? CMT_STATE_SHUTDOWN : word; }

// Read, change and store as one step, so bits set and cleared on two threads at once are not lost.
template <class Change>
void Update(Change change)
{
    int current = sg_state.load();
    while (!sg_state.compare_exchange_weak(current, Normalised(change(current)))) {
    }
}

} // namespace

void cmt_SetState(int word) { sg_state = Normalised(word); }
void cmt_AddState(int bits) { Update([bits](int word) { return word | bits; }); }
void cmt_DelState(int bits) { Update([bits](int word) { return word & ~bits; }); }
int cmt_GetState() { return sg_state; }
bool cmt_IsStateSet(int bits) { return (sg_state & bits) != 0; }

int cmt_check_n_sleep(int steps)
{
    if (steps <= 0)
        return steps;
    for (int i = 0; i < steps; ++i) {
        if (cmt_IsStateSet(CMT_STATE_SHUTDOWN))
            return 1;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    return cmt_IsStateSet(CMT_STATE_SHUTDOWN) ? 1 : steps;
}
