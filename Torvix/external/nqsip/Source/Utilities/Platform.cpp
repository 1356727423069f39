#include "external/nqsip/Source/Utilities/Platform.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/time.h>

#include "core/StringW.h"
#include "core/TextConversion.h"
#include "core/Thread.h"

namespace NQSIP {

namespace {

struct SpawnedTask {
    void* (*routine)(void*);
    void* argument;
    char name[Utils::CThread::kMaxPlatformNameBytes + 1];
    uint32_t handle;
};

// Live threads by handle, so that a handle never names a thread that has gone.
std::mutex& TaskLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}
std::map<uint32_t, pthread_t>& Tasks()
{
    static auto* tasks = new std::map<uint32_t, pthread_t>;
    return *tasks;
}
uint32_t gNextHandle = 0;

void* RunTask(void* context)
{
    SpawnedTask* task = static_cast<SpawnedTask*>(context);
    if (task->name[0] != 0)
        pthread_setname_np(pthread_self(), task->name);
    void* result = task->routine(task->argument);
    {
        std::lock_guard<std::mutex> guard(TaskLock());
        Tasks().erase(task->handle);
    }
    delete task;
    return result;
}

} // namespace

uint32_t SpawnTask(void* (*routine)(void*), void* argument, const char* name, int, int)
{
    if (routine == nullptr)
        return 0;
    SpawnedTask* task = new SpawnedTask{routine, argument, {0}, 0};
    if (name != nullptr && *name != 0)
        Utils::CThread::MakePlatformName(Utils::ConvertToUnicode(name), task->name, sizeof(task->name));

    // Detached: nobody joins these threads, and a joinable thread left unjoined leaks its stack.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    std::lock_guard<std::mutex> guard(TaskLock());
    do {
        task->handle = ++gNextHandle;
    } while (task->handle == 0 || Tasks().count(task->handle) != 0);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, &RunTask, task);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete task;
        return 0;
    }
    const uint32_t handle = task->handle;
    Tasks()[handle] = thread;
    return handle;
}

int SendSignalToThread(uint32_t handle, int signal)
{
    std::lock_guard<std::mutex> guard(TaskLock());
    auto it = Tasks().find(handle);
    if (it == Tasks().end())
        return -1;
    return pthread_kill(it->second, signal);
}

} // namespace NQSIP

int PlatformInit() { return 0; }

void PlatformCleanup() {}

uint32_t GetTick()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<uint32_t>(now.tv_sec);
}

void GetRunTime(int32_t* secondsAndNanoseconds)
{
    if (secondsAndNanoseconds == nullptr)
        return;
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0)
        return;
    secondsAndNanoseconds[0] = static_cast<int32_t>(now.tv_sec);
    secondsAndNanoseconds[1] = static_cast<int32_t>(now.tv_usec * 1000);
}

uint32_t GetAbsoluteTime()
{
    int32_t now[2] = {0, 0};
    GetRunTime(now);
    return static_cast<uint32_t>(now[0]);
}

int DelayTask(int milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    struct timespec delay;
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return nanosleep(&delay, nullptr) == 0 ? 0 : -1;
}
