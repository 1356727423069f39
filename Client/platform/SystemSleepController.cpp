/*
 * Turns a count of requests to stay awake into at most one power lock. The first request creates
 * the lock and the last permit releases it, while a change in video display swaps it for the other
 * kind. m_Held keeps the handle in between, and the destructor releases one still held.
 */
#include "Client/platform/SystemSleepController.h"

#include "useragent/WJCoreLogger.h"

namespace Client {

SystemSleepController::~SystemSleepController()
{
    if (m_Held)
        Release();
}

void SystemSleepController::preventSleep()
{
    WJCoreLogger::logTraceInMethod("SystemSleepController::preventSleep", "Prevent count: %d\n", m_PreventCount);
    // A lock the system refused is asked for again with the next call.
    if (m_Held && m_Power.granted(*m_Held) == false)
        Release();
    // A lock still awaiting its answer counts as held, so it is not asked for twice. After a
    // refusal m_Held is empty, and a new lock is requested even with the count at 2.
    if (m_PreventCount == 0 || !m_Held)
        Create();
    // Counted even when creation failed, so that each call still pairs with one permitSleep.
    ++m_PreventCount;
}

void SystemSleepController::permitSleep()
{
    WJCoreLogger::logTraceInMethod("SystemSleepController::permitSleep", "Prevent count: %d\n", m_PreventCount);
    if (m_PreventCount <= 0)
        return;
    if (--m_PreventCount == 0)
        Release();
}

void SystemSleepController::updateDisplaySleepSatus(bool videoShown)
{
    if (videoShown == m_PreventDisplaySleep)
        return;
    m_PreventDisplaySleep = videoShown;
    if (m_PreventCount > 0) {
        // Release comes first because Create refuses while a handle is held. With no requests,
        // only the flag changes, and the next Create uses it.
        Release();
        Create();
    }
}

void SystemSleepController::Create()
{
    const char* method = "SystemSleepController::createAssertion";
    if (m_Held) {
        WJCoreLogger::logErrorInMethod(method, "We cannot create new PM assertion while old assertion is not released\n");
        return;
    }
    WJCoreLogger::logTraceInMethod(method, m_PreventDisplaySleep ? "AssertionType = NoDisplaySleep\n"
                                                                 : "AssertionType = NoIdleSleep\n");
    m_Held = m_Power.create(m_PreventDisplaySleep);
    // Remembered separately, since m_PreventDisplaySleep has already changed when a swap releases
    // the old lock.
    m_HeldKind = m_PreventDisplaySleep;
    if (!m_Held)
        WJCoreLogger::logErrorInMethod(method, "Creating the sleep inhibitor failed\n");
}

void SystemSleepController::Release()
{
    const char* method = "SystemSleepController::releaseAssertion";
    if (!m_Held) {
        WJCoreLogger::logErrorInMethod(method, "PM assertion is not created nothing to release\n");
        return;
    }
    if (m_Power.release(*m_Held, m_HeldKind)) {
        m_Held.reset();
        WJCoreLogger::logTraceInMethod(method, "Release successful\n");
    } else {
        WJCoreLogger::logErrorInMethod(method, "Releasing the sleep inhibitor failed\n");
    }
}

} // namespace Client
