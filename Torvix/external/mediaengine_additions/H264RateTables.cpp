/*
 * Derives encoder settings from fixed tables, without any state between calls. The bit rate comes
 * from the reference row nearest in picture area, scaled by a factor interpolated over the frame
 * rate. Clock values come from a table of usual frame rates with a computed fallback, and reported
 * loss is mapped in steps to a percentage between 1 and 20.
 */
#include "H264RateTables.h"

#include <cmath>
#include <cstddef>

namespace webrtc {

namespace {

struct ReferenceRate {
    int width;
    int height;
    uint32_t kbps; // at 15 frames/s
};

// Rows must stay in ascending order of area, as the search stops at the first larger one.
constexpr ReferenceRate kReferenceRates[] = {
    {128, 96, 35},    {160, 120, 45},   {176, 144, 65},    {320, 200, 134},   {320, 240, 161},
    {352, 240, 177},  {400, 240, 202},  {352, 288, 213},   {512, 288, 310},   {640, 368, 495},
    {576, 448, 542},  {640, 480, 645},  {720, 432, 653},   {768, 432, 697},   {704, 480, 710},
    {768, 448, 723},  {720, 480, 726},  {800, 448, 753},   {768, 480, 774},   {800, 480, 806},
    {704, 576, 852},  {800, 600, 1008}, {960, 544, 1097},  {1024, 576, 1239}, {960, 720, 1450},
    {1024, 768, 1652}, {1280, 720, 1936}, {1440, 1080, 3266}, {1600, 1200, 4032}, {1920, 1080, 4355},
};
constexpr size_t kRows = sizeof kReferenceRates / sizeof kReferenceRates[0];

struct FactorPoint {
    double fps;
    double factor;
};
constexpr FactorPoint kFactorCurve[] = {
    {5, 0.40}, {7, 0.46}, {10, 0.55}, {15, 0.68}, {20, 0.80}, {24, 0.90},
    {30, 1.00}, {35, 1.11}, {45, 1.23}, {50, 1.34}, {60, 1.45},
};
constexpr size_t kPoints = sizeof kFactorCurve / sizeof kFactorCurve[0];

struct Clock {
    double fps;
    uint32_t timeScale;
    uint32_t numUnits;
};
// timeScale is twice the frame rate times numUnits: 60000 / (2 * 1001) gives 29.97.
constexpr Clock kClocks[] = {
    {7, 14000, 1000},       {7.5, 15000, 1000},  {10, 20000, 1000},     {12, 24000, 1000},
    {15, 30000, 1000},      {23.976, 48000, 1001}, {24, 48000, 1000},   {25, 50000, 1000},
    {29.97, 60000, 1001},   {30, 60000, 1000},   {50, 100000, 1000},    {59.94, 120000, 1001},
};

double Factor(double fps)
{
    if (fps < kFactorCurve[0].fps)
        return kFactorCurve[0].factor;
    // Beyond the last point the final segment's slope continues: 70 fps gives 1.34 + 20 * 0.011 =
    // 1.56.
    if (fps >= kFactorCurve[kPoints - 1].fps) {
        const FactorPoint& a = kFactorCurve[kPoints - 2];
        const FactorPoint& b = kFactorCurve[kPoints - 1];
        return a.factor + (fps - a.fps) * (b.factor - a.factor) / (b.fps - a.fps);
    }
    for (size_t i = 0; i + 1 < kPoints; ++i) {
        const FactorPoint& a = kFactorCurve[i];
        const FactorPoint& b = kFactorCurve[i + 1];
        if (fps == a.fps)
            return a.factor;
        if (fps < b.fps)
            return a.factor + (fps - a.fps) * (b.factor - a.factor) / (b.fps - a.fps);
    }
    return kFactorCurve[kPoints - 1].factor;
}

} // namespace

uint32_t FindLayerBitrate(int width, int height, double fps)
{
    // Only the area counts, so portrait and landscape get the same rate. 640x360 (230400) lies
    // between 512x288 and 640x368 and takes the latter's row. Areas past the table keep the last
    // row.
    const long area = static_cast<long>(width) * height;
    size_t row = kRows - 1;
    for (size_t i = 0; i + 1 < kRows; ++i) {
        const long next = static_cast<long>(kReferenceRates[i + 1].width) * kReferenceRates[i + 1].height;
        const long current = static_cast<long>(kReferenceRates[i].width) * kReferenceRates[i].height;
        if (area == next) {
            row = i + 1;
            break;
        }
        if (area < next) {
            // the nearer of the two rows in area; the current one on a tie
            row = (area - current) <= (next - area) ? i : i + 1;
            break;
        }
    }
    if (area <= static_cast<long>(kReferenceRates[0].width) * kReferenceRates[0].height)
        row = 0;
    // For 640x480 this is 645 / 0.7, about 921 kbit/s, which is the result at 30 fps where the
    // factor is 1.00; 15 fps gives 626.
    const double base = kReferenceRates[row].kbps / 0.7;
    return static_cast<uint32_t>(base * Factor(fps));
}

bool GetTimeScaleAndNumUnitsByFPS(double fps, uint32_t& timeScale, uint32_t& numUnits)
{
    for (const Clock& c : kClocks) {
        // The tolerance lets computed rates such as 30000 / 1001 match their rounded entry.
        if (std::fabs(fps - c.fps) <= 0.001) {
            timeScale = c.timeScale;
            numUnits = c.numUnits;
            return true;
        }
    }
    // Keeps the same relation for other rates: 12.5 fps gives 25000 and 1000.
    timeScale = static_cast<uint32_t>(fps * 2000);
    numUnits = 1000;
    return true;
}

int LossPercentFromFraction(uint32_t packetLoss)
{
    // x / 255 is the loss in percent, and the limits below are 6, 16 and 41 percent times 255. A
    // fraction of 26 is 10 percent and returns 6; no loss at all still returns 1.
    const uint32_t x = 100 * packetLoss;
    const uint32_t p = x / 255;
    if (x < 1530)
        return 1;
    if (x < 4080)
        return static_cast<int>(p * 10 / 15);
    if (x < 10455)
        return static_cast<int>(p * 20 / 40);
    return 20;
}

} // namespace webrtc
