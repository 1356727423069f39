// The named sounds generated at build time from their one declaration: every name the audio
// adaptor plays has its file, and the files hold the declared tones and cadences.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 16000;

std::vector<int16_t> Load(const std::string& name, int* rate = nullptr, int* channels = nullptr)
{
    std::ifstream f(std::string(ORSAVEL_SOUNDS_DIR) + "/" + name + ".wav", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0)
        return {};
    uint32_t r = 0;
    uint16_t c = 0;
    std::memcpy(&c, bytes.data() + 22, 2);
    std::memcpy(&r, bytes.data() + 24, 4);
    if (rate)
        *rate = static_cast<int>(r);
    if (channels)
        *channels = c;
    std::vector<int16_t> pcm((bytes.size() - 44) / 2);
    std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
    return pcm;
}

// The share of a frequency in a stretch (Goertzel), relative to the stretch's power.
double Share(const std::vector<int16_t>& pcm, size_t from, size_t to, double hz)
{
    const double coeff = 2 * std::cos(2 * M_PI * hz / kRate);
    double s1 = 0, s2 = 0, total = 0;
    for (size_t i = from; i < to; ++i) {
        const double s = pcm[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
        total += static_cast<double>(pcm[i]) * pcm[i];
    }
    return total > 0 ? 2 * (s1 * s1 + s2 * s2 - coeff * s1 * s2) / ((to - from) * total) : 0;
}

double PeakOf(const std::vector<int16_t>& pcm, size_t from, size_t to)
{
    int peak = 0;
    for (size_t i = from; i < to; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    return peak;
}

size_t Ms(int ms) { return static_cast<size_t>(kRate / 1000 * ms); }

} // namespace

TEST(GeneratedSounds, EveryNamedSoundHasItsFile)
{
    for (const char* name :
         {"ringinside", "ringoutside", "ringtransfer", "ringpriority", "ringcoverage", "ringintercom", "ringattendant",
          "ringmanual", "incomingIM", "contactOnline", "contactOffline", "reorder", "intercept", "busy", "dialtone",
          "ringback", "autoanswer", "buttonclick", "errortone", "callcoverage"}) {
        int rate = 0, channels = 0;
        const std::vector<int16_t> pcm = Load(name, &rate, &channels);
        EXPECT_FALSE(pcm.empty()) << name;
        EXPECT_EQ(kRate, rate) << name;
        EXPECT_EQ(1, channels) << name;
        EXPECT_GT(PeakOf(pcm, 0, pcm.size()), 1000) << name;
    }
}

struct Cadence {
    const char* name;
    int totalMs;
    int onMs;                 // the first tone segment
    std::vector<double> freqs; // present together in it
};

TEST(GeneratedSounds, TonesAndCadencesAsDeclared)
{
    const Cadence kCadences[] = {
        {"dialtone", 1000, 1000, {350, 440}},
        {"ringback", 3000, 1000, {440, 480}},
        {"busy", 1000, 500, {480, 620}},
        {"reorder", 500, 250, {480, 620}},
        {"buttonclick", 20, 20, {1400}},
    };
    for (const Cadence& c : kCadences) {
        const std::vector<int16_t> pcm = Load(c.name);
        ASSERT_EQ(Ms(c.totalMs), pcm.size()) << c.name;
        // Inside the tone (its ramps left out) every frequency carries its part.
        const size_t from = Ms(5), to = Ms(c.onMs - 5);
        for (double hz : c.freqs)
            EXPECT_GT(Share(pcm, from, to, hz), 0.8 / c.freqs.size()) << c.name << " " << hz;
        if (c.onMs < c.totalMs) {
            EXPECT_EQ(0, PeakOf(pcm, Ms(c.onMs), pcm.size())) << c.name << " is silent after its tone";
        }
    }
    // The ring tones warble: their two frequencies alternate.
    const std::vector<int16_t> ring = Load("ringinside");
    EXPECT_GT(Share(ring, Ms(0), Ms(25), 1000), 0.7);
    EXPECT_GT(Share(ring, Ms(25), Ms(50), 1250), 0.7);
}
