// The text conversion checked against python3: compatibility composition over whole ranges of
// characters as unicodedata gives it, and strict UTF-8 decoding as python's decoder accepts it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The script's output lines; empty when python3 is not there.
std::vector<std::string> RunPython(const char* script)
{
    std::vector<std::string> lines;
    if (std::system("command -v python3 >/dev/null 2>&1") != 0)
        return lines;
    static int serial = 0;
    // The process id keeps test processes that run side by side apart, and the serial keeps the
    // calls within one process apart, so no run overwrites a script another is still reading.
    const std::string path = ::testing::TempDir() + "orsavel_nfkc_reference_" + std::to_string(getpid()) + "_" +
                             std::to_string(++serial) + ".py";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before python3 opens it.
    std::ofstream(path) << script;
    FILE* pipe = popen(("python3 " + path).c_str(), "r");
    if (pipe == nullptr)
        return lines;
    std::string current;
    // An int rather than a char, so that EOF stays distinct from a byte of 0xFF.
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            // A line is kept only once its newline arrives; python's print ends each one that way,
            // so nothing is left in current at the end.
            lines.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    pclose(pipe);
    std::remove(path.c_str());
    return lines;
}

// Two hex digits give one byte: "c3a9" becomes 0xC3 0xA9. An odd last digit would be dropped.
std::string Bytes(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class TextReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error count has to start from zero in each case, because the decoder test compares
        // it with its own tally.
        WJCoreLogger::resetForTesting();
        WJCoreLogger::setUseNSLogFallbackLogging(false);
    }
    void TearDown() override { WJCoreLogger::resetForTesting(); }
};

// Characters assigned in python's tables only, so that a newer table on either side changes nothing:
// normalisation of an assigned character never changes between versions.
TEST_F(TextReference, CompatibilityCompositionAgreesWithPython)
{
    const std::vector<std::string> lines = RunPython(R"PY(
import unicodedata
ranges = [(0xA0, 0x2FFF), (0x3000, 0x33FF), (0xF900, 0xFFEF), (0x1D400, 0x1D7FF), (0x1F100, 0x1F2FF)]
texts = []
for lo, hi in ranges:
    for cp in range(lo, hi + 1):
        if 0xD800 <= cp <= 0xDFFF or unicodedata.category(chr(cp)) in ('Cn', 'Cs', 'Co'):
            continue
        texts.append(chr(cp))
texts += ['e\u0301', '\u1100\u1161\u11a8', 'A\u030a\u0301', '\ufb01ne', '\u2460\u2461 \uff21']
for t in texts:
    out = unicodedata.normalize('NFKC', t)
    print(t.encode('utf-8').hex(), *('%X' % ord(c) for c in out))
)PY");
    if (lines.empty())
        GTEST_SKIP() << "python3 not available";
    // A script that died midway would leave a short list that could still agree, so the amount of
    // output is checked too.
    ASSERT_GT(lines.size(), 10000u);
    int differences = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string hex;
        in >> hex;
        std::wstring want;
        std::string cp;
        // The rest of the line is the expected text, one hex code point per field: "efac81 66 69"
        // says that U+FB01 becomes "fi". Each code point fills one wchar_t, which needs the 32-bit
        // wchar_t of Linux for those above 0xFFFF.
        while (in >> cp)
            want += static_cast<wchar_t>(std::stoul(cp, nullptr, 16));
        const auto got = CString::CStringWithNSString(Bytes(hex));
        ASSERT_TRUE(got.has_value()) << hex;
        const std::wstring text(static_cast<const wchar_t*>(*got), static_cast<size_t>(got->GetLength()));
        // Every mismatch is counted, but only the first five are printed; the check after the loop
        // reports the total.
        if (text != want && ++differences <= 5)
            ADD_FAILURE() << "NFKC of " << hex << " differs from python's";
    }
    EXPECT_EQ(differences, 0);
}

// The bytes sit on the edges of the UTF-8 rules, so the sequences include overlong forms (E0 80
// 80), surrogates (ED A0 80), values above U+10FFFF (F4 90 80 80) and truncated ones.
TEST_F(TextReference, RefusesExactlyWhatPythonsStrictDecoderRefuses)
{
    const std::vector<std::string> lines = RunPython(R"PY(
firsts = [0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFF]
nexts = [0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF]
seqs = [[f] for f in firsts]
seqs += [[f, a] for f in firsts for a in nexts]
seqs += [[f, a, b] for f in firsts for a in nexts for b in nexts]
seqs += [[f, a, b, c] for f in firsts if f >= 0xF0 for a in nexts for b in nexts for c in nexts]
for s in seqs:
    try:
        bytes(s).decode('utf-8')
        print(bytes(s).hex(), 'OK')
    except UnicodeDecodeError:
        print(bytes(s).hex(), 'BAD')
)PY");
    if (lines.empty())
        GTEST_SKIP() << "python3 not available";
    ASSERT_GT(lines.size(), 1000u);
    int refused = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string hex, verdict;
        in >> hex >> verdict;
        const bool accepted = CString::CStringWithNSString(Bytes(hex)).has_value();
        EXPECT_EQ(accepted, verdict == "OK") << hex;
        refused += accepted ? 0 : 1;
    }
    // Each refused sequence must log exactly one error, and an accepted one none.
    EXPECT_EQ(WJCoreLogger::errorCount(), refused);
}

} // namespace
