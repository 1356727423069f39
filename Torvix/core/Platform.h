#pragma once
// Platform services of the core: start-up hooks, sleeping, ticks, random numbers.

#include <cstdint>

class CPlatform {
public:
    // Start-up and shut-down hooks of the endpoint; they keep no state.
    static bool Init();
    static bool Cleanup();
    // Sleeps the calling thread for the given milliseconds (one nanosleep).
    static void DelayThread(int milliseconds);
    // The time of day in whole seconds.
    static uint32_t GetTick();
    // The system's clock ticks per second.
    static long GetTicksPerSec();
    // Hook for named debug commands; registers nothing and hands back the value.
    static unsigned int AddDebugSymbol(const char* name, void* function, unsigned int value);
};

namespace Utils {

// Pseudo-random numbers between two bounds from one generator of the process, seeded once from the
// system's random source (getrandom) and guarded by a lock, so that draws are independent.
class CRandomNumberGenerator {
public:
    // A non-zero seed reseeds the generator with it (the same seed gives the same draws); 0 leaves it.
    static void Initialize(unsigned int seed);
    // Reseeds the generator from the system's random source; draws never need to call it.
    static void Seed();
    static unsigned int GetIntRandomValue(unsigned int bound1, unsigned int bound2);
    static float GetFloatRandomValue(float bound1, float bound2);
    static double GetDoubleRandomValue(double bound1, double bound2);

private:
    // The last seed given to Initialize.
    static unsigned int m_unSeed;
};

class CMath {
public:
    static int nmax(int a, int b) { return a > b ? a : b; }
    static int nmin(int a, int b) { return a < b ? a : b; }
};

} // namespace Utils
