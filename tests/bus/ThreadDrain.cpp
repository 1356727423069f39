// Detached core threads finish a little bookkeeping after their owners have seen them end; the
// program waits for that before it exits and tears down the logger and the thread counters.

#include <gtest/gtest.h>

#include "core/Platform.h"
#include "core/Thread.h"

namespace {

class CThreadDrain : public ::testing::Environment {
public:
    void TearDown() override
    {
        for (int waited = 0; Utils::CThread::GetActiveThreadCount() > 0 && waited < 5000; ++waited)
            CPlatform::DelayThread(1);
    }
};

::testing::Environment* const g_pThreadDrain = ::testing::AddGlobalTestEnvironment(new CThreadDrain);

} // namespace
