#include "core/Platform.h"

#include <cstdlib>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

bool CPlatform::Init() { return true; }
bool CPlatform::Cleanup() { return true; }

void CPlatform::DelayThread(int milliseconds)
{
    if (milliseconds < 0)
        milliseconds = 0;
    timespec ts{};
    ts.tv_sec = milliseconds / 1000;
    ts.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}

uint32_t CPlatform::GetTick()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<uint32_t>(tv.tv_sec);
}

long CPlatform::GetTicksPerSec() { return sysconf(_SC_CLK_TCK); }

unsigned int CPlatform::AddDebugSymbol(const char*, void*, unsigned int value) { return value; }

namespace Utils {

unsigned int CRandomNumberGenerator::m_unSeed = 0;

void CRandomNumberGenerator::Initialize(unsigned int seed)
{
    if (seed != 0)
        m_unSeed = seed;
}

void CRandomNumberGenerator::Seed()
{
    srand(static_cast<unsigned int>(time(nullptr)) ^ m_unSeed);
    ++m_unSeed;
}

unsigned int CRandomNumberGenerator::GetIntRandomValue(unsigned int bound1, unsigned int bound2)
{
    Seed();
    const int r = rand();
    const unsigned int lo = bound1 < bound2 ? bound1 : bound2;
    const unsigned int hi = bound1 < bound2 ? bound2 : bound1;
    const unsigned int span = hi - lo;
    return lo + static_cast<unsigned int>(r / 2147483647.0 * span);
}

float CRandomNumberGenerator::GetFloatRandomValue(float bound1, float bound2)
{
    Seed();
    const int r = rand();
    const float lo = bound1 < bound2 ? bound1 : bound2;
    const float hi = bound1 < bound2 ? bound2 : bound1;
    return lo + static_cast<float>(r / 2147483648.0) * (hi - lo);
}

double CRandomNumberGenerator::GetDoubleRandomValue(double bound1, double bound2)
{
    Seed();
    const int r = rand();
    const double lo = bound1 < bound2 ? bound1 : bound2;
    const double hi = bound1 < bound2 ? bound2 : bound1;
    return lo + r / 2147483647.0 * (hi - lo);
}

} // namespace Utils
