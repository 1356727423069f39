// String building and formatting: the core's wide string next to std::wstring and the C library's
// swprintf doing the same work.

#include "core/StringW.h"

#include <benchmark/benchmark.h>

#include <cwchar>
#include <string>

namespace {

constexpr size_t kTargetBytes = 100 * 1024;
// With a four-byte wchar_t this is 25,600 characters, which 800 chunks of 32 fill exactly.
constexpr size_t kTargetChars = kTargetBytes / sizeof(wchar_t);
const wchar_t kChunk[] = L"Via: SIP/2.0/UDP 10.0.0.1:5060\r\n";  // 32 characters

void CStringW_Format(benchmark::State& state)
{
    // Kept across passes, so each Format replaces the text of the pass before; the appending
    // benchmarks start from an empty string instead.
    Utils::CStringW s;
    int i = 0;
    for (auto _ : state) {
        s.Format(L"%s:%d;branch=z9hG4bK%x;rport", L"proxy.example.org", 5060, i++);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
}
BENCHMARK(CStringW_Format);

void StdWString_swprintf(benchmark::State& state)
{
    std::wstring s;
    int i = 0;
    for (auto _ : state) {
        wchar_t buffer[256];
        // Standard swprintf needs %ls for a wide argument, where Format takes %s. The longest
        // result, with eight hex digits, is 51 characters, well within the buffer.
        std::swprintf(buffer, 256, L"%ls:%d;branch=z9hG4bK%x;rport", L"proxy.example.org", 5060, i++);
        s = buffer;
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(StdWString_swprintf);

void CStringW_AppendChunksTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        // A new string for each pass, so growing from empty and the final release are both part of
        // the time.
        Utils::CStringW s;
        while (static_cast<size_t>(s.GetLength()) < kTargetChars)
            s += kChunk;
        benchmark::DoNotOptimize(s.GetBuffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(CStringW_AppendChunksTo100KB);

void StdWString_AppendChunksTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        std::wstring s;
        while (s.size() < kTargetChars)
            s += kChunk;
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(StdWString_AppendChunksTo100KB);

void CStringW_AppendCharsTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        Utils::CStringW s;
        // Adds one character at a time, 25,600 appends against the 800 of the chunk benchmark when
        // wchar_t has four bytes, so the cost of a single append weighs most. The letters run from
        // a to z and start over at i = 26.
        for (size_t i = 0; i < kTargetChars; ++i)
            s += static_cast<wchar_t>(L'a' + i % 26);
        benchmark::DoNotOptimize(s.GetBuffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(CStringW_AppendCharsTo100KB);

void StdWString_AppendCharsTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        std::wstring s;
        for (size_t i = 0; i < kTargetChars; ++i)
            s += static_cast<wchar_t>(L'a' + i % 26);
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(StdWString_AppendCharsTo100KB);

// Building a text from formatted pieces, as log lines and headers are built.
void CStringW_FormatAndAppendTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        Utils::CStringW s;
        Utils::CStringW line;
        int i = 0;
        // The length is tested before each line, so the text may pass the target by part of a
        // line: with 25,600 characters wanted, 1,406 lines give 25,604. The rate below still
        // counts the nominal 100 KB.
        while (static_cast<size_t>(s.GetLength()) < kTargetChars) {
            line.Format(L"CSeq: %d INVITE\r\n", i++);
            s += line;
        }
        benchmark::DoNotOptimize(s.GetBuffer());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(CStringW_FormatAndAppendTo100KB);

void StdWString_swprintfAndAppendTo100KB(benchmark::State& state)
{
    for (auto _ : state) {
        std::wstring s;
        wchar_t line[64];
        int i = 0;
        while (s.size() < kTargetChars) {
            // A line is 15 characters plus the digits of the number, at most 25 for a positive
            // int, so 64 leaves room for the terminator.
            std::swprintf(line, 64, L"CSeq: %d INVITE\r\n", i++);
            s += line;
        }
        // Hands the result to the benchmark library, so the compiler cannot drop the building as
        // unused work.
        benchmark::DoNotOptimize(s.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kTargetBytes);
}
BENCHMARK(StdWString_swprintfAndAppendTo100KB);

} // namespace

BENCHMARK_MAIN();
