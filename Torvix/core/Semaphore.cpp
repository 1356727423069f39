#include "core/Semaphore.h"

#include "core/Logger.h"
#include "core/SyncLock.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Utils {

namespace {

constexpr int kCategoryCore = eLOG_CAT_CORE;

int nSemId = 0;

// Created on first use; never torn down so that late destructors can still create names.
CSyncLock& SemLock()
{
    static CSyncLock* semLock = new CSyncLock();
    return *semLock;
}

} // namespace

CSemaphore::CSemaphore() { Create(); }

CSemaphore::CSemaphore(etScope scope) : m_eScope(scope) { Create(); }

CSemaphore::~CSemaphore() { Destroy(); }

bool CSemaphore::Create()
{
    Destroy();
    if (m_eScope == eProcessPrivate) {
        if (sem_init(&m_Private, 0, 0) != 0)
            return false;
        m_hSemaphore = &m_Private;
        return true;
    }
    char name[50];
    {
        CSyncAutoLock guard(SemLock());
        const int id = nSemId++;
        std::snprintf(name, sizeof(name), "sem_%d_%d", static_cast<int>(getpid()), id);
    }
    sem_t* sem = sem_open(name, O_CREAT, 0700, 0);
    if (sem == SEM_FAILED) {
        m_hSemaphore = nullptr;
        return false;
    }
    // The handle stays usable; no name is left behind, even after a crash.
    sem_unlink(name);
    m_hSemaphore = sem;
    return true;
}

bool CSemaphore::Destroy()
{
    if (m_hSemaphore != nullptr) {
        if (m_hSemaphore == &m_Private)
            sem_destroy(&m_Private);
        else
            sem_close(m_hSemaphore);
        m_hSemaphore = nullptr;
    }
    return true;
}

int CSemaphore::Increment()
{
    if (m_hSemaphore == nullptr)
        return srFailure;
    if (sem_post(m_hSemaphore) != 0) {
        if (errno == EINTR)
            CLogger::Instance().ErrorSB(kCategoryCore, "sem_post: Interrupted system call\n");
        return srFailure;
    }
    return srSuccess;
}

int CSemaphore::Decrement()
{
    if (m_hSemaphore == nullptr)
        return srFailure;
    // A signal that interrupts the wait is not a failure: the listener behind it would end. It is
    // still logged, then the wait goes on.
    for (;;) {
        if (sem_wait(m_hSemaphore) == 0)
            return srSuccess;
        if (errno != EINTR)
            return srFailure;
        CLogger::Instance().ErrorSB(kCategoryCore, "sem_wait: Interrupted system call\n");
    }
}

} // namespace Utils
