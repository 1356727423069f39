#include "core/Platform.h"

#include <array>
#include <ctime>
#include <mutex>
#include <random>
#include <sys/random.h>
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

namespace {

// One generator for the process, seeded once from the system's random source: draws are then
// independent of each other and of the time, which weighted choices that draw several times need.
struct CSharedGenerator {
    std::mutex lock;
    std::mt19937 engine;
    bool seeded = false;
};

CSharedGenerator& Generator()
{
    static CSharedGenerator* generator = new CSharedGenerator;
    return *generator;
}

std::seed_seq::result_type SystemRandomWord(size_t index)
{
    uint32_t word = 0;
    if (getrandom(&word, sizeof word, 0) == static_cast<ssize_t>(sizeof word))
        return word;
    // No random source (a very early boot): the clock and the process still differ per run.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_nsec) ^ static_cast<uint32_t>(now.tv_sec) ^
           (static_cast<uint32_t>(getpid()) << 16) ^ static_cast<uint32_t>(index * 0x9E3779B9u);
}

void SeedFromSystem(CSharedGenerator& generator)
{
    std::array<std::seed_seq::result_type, 8> words{};
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = SystemRandomWord(i);
    std::seed_seq sequence(words.begin(), words.end());
    generator.engine.seed(sequence);
    generator.seeded = true;
}

// r from 0 to 2,147,483,647, as the bound formulas expect.
int Draw()
{
    CSharedGenerator& generator = Generator();
    std::lock_guard<std::mutex> guard(generator.lock);
    if (!generator.seeded)
        SeedFromSystem(generator);
    return static_cast<int>(generator.engine() >> 1);
}

} // namespace

unsigned int CRandomNumberGenerator::m_unSeed = 0;

void CRandomNumberGenerator::Initialize(unsigned int seed)
{
    if (seed == 0)
        return;
    CSharedGenerator& generator = Generator();
    std::lock_guard<std::mutex> guard(generator.lock);
    m_unSeed = seed;
    generator.engine.seed(seed);
    generator.seeded = true;
}

void CRandomNumberGenerator::Seed()
{
    CSharedGenerator& generator = Generator();
    std::lock_guard<std::mutex> guard(generator.lock);
    SeedFromSystem(generator);
}

unsigned int CRandomNumberGenerator::GetIntRandomValue(unsigned int bound1, unsigned int bound2)
{
    const int r = Draw();
    const unsigned int lo = bound1 < bound2 ? bound1 : bound2;
    const unsigned int hi = bound1 < bound2 ? bound2 : bound1;
    const unsigned int span = hi - lo;
    return lo + static_cast<unsigned int>(r / 2147483647.0 * span);
}

float CRandomNumberGenerator::GetFloatRandomValue(float bound1, float bound2)
{
    const int r = Draw();
    const float lo = bound1 < bound2 ? bound1 : bound2;
    const float hi = bound1 < bound2 ? bound2 : bound1;
    return lo + static_cast<float>(r / 2147483648.0) * (hi - lo);
}

double CRandomNumberGenerator::GetDoubleRandomValue(double bound1, double bound2)
{
    const int r = Draw();
    const double lo = bound1 < bound2 ? bound1 : bound2;
    const double hi = bound1 < bound2 ? bound2 : bound1;
    return lo + r / 2147483647.0 * (hi - lo);
}

} // namespace Utils
