#include "core/SyncEvent.h"

#include "core/Logger.h"

#include <cerrno>
#include <sys/time.h>
#include <time.h>

namespace Utils {

namespace {
constexpr int kCategoryCore = eLOG_CAT_CORE;
}

CSyncEvent::CSyncEvent(bool) { Create(); }

CSyncEvent::CSyncEvent(const CSyncEvent&)
{
    Create();
    CLogger::Instance().ErrorSB(kCategoryCore, "CSyncEvent@%p::CSyncEvent() : Copy Constructor invoked.\n",
                                static_cast<void*>(this));
}

CSyncEvent::~CSyncEvent()
{
    if (m_bEventCreated)
        Close();
}

void CSyncEvent::Create()
{
    pthread_mutex_init(&m_hMutex, nullptr);
    pthread_cond_init(&m_hCondition, nullptr);
    m_bSignaled = false;
    m_nSetCount = 0;
    m_bEventCreated = true;
}

void CSyncEvent::Close()
{
    pthread_cond_destroy(&m_hCondition);
    pthread_mutex_destroy(&m_hMutex);
    m_bEventCreated = false;
}

void CSyncEvent::Set()
{
    pthread_mutex_lock(&m_hMutex);
    m_bSignaled = true;
    ++m_nSetCount;
    pthread_cond_broadcast(&m_hCondition);
    pthread_mutex_unlock(&m_hMutex);
    CLogger::Instance().DebugSB(kCategoryCore, "CSyncEvent@%p::Set() Signal any waiting processes on this condition\n",
                                static_cast<void*>(this));
}

void CSyncEvent::Reset()
{
    pthread_mutex_lock(&m_hMutex);
    m_bSignaled = false;
    pthread_mutex_unlock(&m_hMutex);
}

bool CSyncEvent::GetState()
{
    pthread_mutex_lock(&m_hMutex);
    const bool state = m_bSignaled;
    pthread_mutex_unlock(&m_hMutex);
    return state;
}

int CSyncEvent::Wait(int seconds)
{
    int result = wrSignaled;
    pthread_mutex_lock(&m_hMutex);
    if (!m_bSignaled) {
        // Only a Set ends the wait: a wake-up without one (a signal, a spurious wake-up) waits on,
        // while a waiter released by Set returns 0 even when Reset came before it ran.
        const unsigned int setCount = m_nSetCount;
        if (seconds == 0) {
            CLogger::Instance().DebugSB(kCategoryCore, "CSyncEvent@%p::Wait() Wait forever\n", static_cast<void*>(this));
            while (m_nSetCount == setCount) {
                const int rc = pthread_cond_wait(&m_hCondition, &m_hMutex);
                if (rc != 0 && rc != EINTR) {
                    result = wrError;
                    break;
                }
            }
        } else {
            timeval now{};
            if (gettimeofday(&now, nullptr) != 0) {
                result = wrError;
            } else {
                timespec deadline{};
                deadline.tv_sec = now.tv_sec + seconds;
                deadline.tv_nsec = static_cast<long>(now.tv_usec) * 1000L;
                CLogger::Instance().DebugSB(kCategoryCore, "CSyncEvent@%p::Wait() Waiting for (%d) seconds \n",
                                            static_cast<void*>(this), seconds);
                while (m_nSetCount == setCount) {
                    const int rc = pthread_cond_timedwait(&m_hCondition, &m_hMutex, &deadline);
                    if (rc == ETIMEDOUT) {
                        result = wrTimeout;
                        break;
                    }
                    if (rc != 0 && rc != EINTR) {
                        result = wrError;
                        break;
                    }
                }
            }
        }
    }
    pthread_mutex_unlock(&m_hMutex);
    return result;
}

} // namespace Utils
