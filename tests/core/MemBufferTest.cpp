#include "core/MemBuffer.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

const MemBlockHeader& HeaderOf(void* block) { return *(static_cast<MemBlockHeader*>(block) - 1); }

struct PoolSnapshot {
    uint16_t free[CMemBuffer::kPoolCount];
    uint16_t allocs[CMemBuffer::kPoolCount];
    uint16_t deallocs[CMemBuffer::kPoolCount];
    int32_t stats[CMemBuffer::stCount];
};

PoolSnapshot Snapshot()
{
    PoolSnapshot s{};
    const MemPoolDesc* pools = CMemBuffer::GetBufferList();
    for (int p = 0; p < CMemBuffer::kPoolCount; ++p) {
        s.free[p] = pools[p].nFree;
        s.allocs[p] = pools[p].nAllocs;
        s.deallocs[p] = pools[p].nDeallocs;
    }
    for (int i = 0; i < CMemBuffer::stCount; ++i)
        s.stats[i] = CMemBuffer::GetStat(static_cast<CMemBuffer::etStat>(i));
    return s;
}

int32_t StatDelta(const PoolSnapshot& before, CMemBuffer::etStat which)
{
    return CMemBuffer::GetStat(which) - before.stats[which];
}

} // namespace

TEST(MemBuffer, PoolTableAsConfigured)
{
    const MemPoolDesc* pools = CMemBuffer::GetBufferList();
    ASSERT_NE(pools, nullptr);
    const uint16_t sizes[] = {32, 64, 128, 256, 512, 1024, 2048};
    const uint16_t totals[] = {128, 128, 128, 64, 64, 64, 64};
    for (int p = 0; p < CMemBuffer::kPoolCount; ++p) {
        EXPECT_EQ(pools[p].nBlockSize, sizes[p]);
        EXPECT_EQ(pools[p].nTotal, totals[p]);
        EXPECT_LE(pools[p].nLowWM, pools[p].nFree);
    }
}

TEST(MemBuffer, RequestsGoToTheSmallestFittingPoolOrTheHeap)
{
    struct Case {
        unsigned size;
        int pool; // -1: heap
    };
    const Case cases[] = {{0, 0}, {1, 0}, {32, 0}, {33, 1}, {64, 1}, {65, 2}, {128, 2}, {129, 3},
                          {256, 3}, {512, 4}, {1000, 5}, {2048, 6}, {2049, -1}, {100000, -1}};
    const PoolSnapshot before = Snapshot();
    std::vector<void*> blocks;
    int fromPools = 0;
    int fromHeap = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        void* p = bufalloc(__FILE__, __LINE__, c.size);
        ASSERT_NE(p, nullptr);
        std::memset(p, 0x5A, c.size); // the whole request is usable
        const MemBlockHeader& h = HeaderOf(p);
        EXPECT_EQ(h.state, CMemBuffer::kBlockInUse);
        if (c.pool < 0) {
            EXPECT_EQ(h.kind, CMemBuffer::kHeapBlock);
            ++fromHeap;
        } else {
            EXPECT_EQ(h.kind, CMemBuffer::kPoolBlock);
            EXPECT_EQ(h.poolIndex, c.pool);
            EXPECT_LT(h.blockIndex, CMemBuffer::GetBufferList()[c.pool].nTotal);
            ++fromPools;
        }
        blocks.push_back(p);
    }
    EXPECT_EQ(StatDelta(before, CMemBuffer::stAllocates), fromPools);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stHeapAllocates), fromHeap);
    for (void* p : blocks)
        buffree(__FILE__, __LINE__, p);
    buffree(__FILE__, __LINE__, nullptr);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocates), fromPools);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stHeapDeAllocates), fromHeap);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocateErrors), 0);
    const PoolSnapshot after = Snapshot();
    for (int p = 0; p < CMemBuffer::kPoolCount; ++p)
        EXPECT_EQ(after.free[p], before.free[p]) << p;
}

TEST(MemBuffer, ExhaustedPoolsFallThroughToLargerPoolsThenTheHeap)
{
    const PoolSnapshot before = Snapshot();
    std::vector<void*> blocks;
    // Empty pool 0: the next small request is served by pool 1.
    for (int i = 0; i < before.free[0]; ++i)
        blocks.push_back(bufalloc(nullptr, 0, 20));
    ASSERT_EQ(CMemBuffer::GetBufferList()[0].nFree, 0);
    EXPECT_EQ(CMemBuffer::GetBufferList()[0].nLowWM, 0);
    void* spill = bufalloc(nullptr, 0, 20);
    EXPECT_EQ(HeaderOf(spill).poolIndex, 1);
    blocks.push_back(spill);

    // Empty every pool: the next request comes from the heap.
    int poolBlocks = static_cast<int>(blocks.size());
    for (int p = 1; p < CMemBuffer::kPoolCount; ++p) {
        while (CMemBuffer::GetBufferList()[p].nFree > 0) {
            void* b = bufalloc(nullptr, 0, 1);
            ASSERT_EQ(HeaderOf(b).kind, CMemBuffer::kPoolBlock);
            blocks.push_back(b);
            ++poolBlocks;
        }
    }
    void* heap = bufalloc(nullptr, 0, 1);
    EXPECT_EQ(HeaderOf(heap).kind, CMemBuffer::kHeapBlock);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stAllocates), poolBlocks);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stHeapAllocates), 1);

    buffree(nullptr, 0, heap);
    for (void* b : blocks)
        buffree(nullptr, 0, b);
    const PoolSnapshot after = Snapshot();
    for (int p = 0; p < CMemBuffer::kPoolCount; ++p) {
        EXPECT_EQ(after.free[p], before.free[p]) << p;
        EXPECT_EQ(CMemBuffer::GetBufferList()[p].nLowWM, 0) << p;
    }
}

TEST(MemBuffer, ReleasesThatAreNotOfABlockInUse)
{
    void* block = bufalloc(nullptr, 0, 100);
    buffree(nullptr, 0, block);
    const PoolSnapshot before = Snapshot();
    buffree(nullptr, 0, block); // released twice: nothing changes, nothing is counted
    const PoolSnapshot after = Snapshot();
    EXPECT_EQ(std::memcmp(&before, &after, sizeof(before)), 0);
    EXPECT_EQ(HeaderOf(block).state, CMemBuffer::kBlockFree);

    // A header that says in use but names no known kind is counted and left alone.
    alignas(8) unsigned char foreign[40] = {};
    MemBlockHeader* h = reinterpret_cast<MemBlockHeader*>(foreign);
    *h = {0x1234, CMemBuffer::kBlockInUse, 0, 0};
    buffree(nullptr, 0, foreign + 8);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocateErrors), 1);
    EXPECT_EQ(h->state, CMemBuffer::kBlockInUse);

    // A header that is not in use is ignored.
    *h = {CMemBuffer::kPoolBlock, CMemBuffer::kBlockFree, 3, 0};
    buffree(nullptr, 0, foreign + 8);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocateErrors), 1);
    EXPECT_EQ(CMemBuffer::GetBufferList()[0].nFree, before.free[0]);

    // A forged pool block naming a pool that does not exist is counted, not followed.
    *h = {CMemBuffer::kPoolBlock, CMemBuffer::kBlockInUse, 0, 9};
    buffree(nullptr, 0, foreign + 8);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocateErrors), 2);
}

namespace {

struct Pooled : CMemBuf {
    int value[10];
};

} // namespace

TEST(MemBuffer, PooledObjectsUseTheAllocator)
{
    const PoolSnapshot before = Snapshot();
    Pooled* one = new (__FILE__, __LINE__) Pooled;
    Pooled* many = new (__FILE__, __LINE__) Pooled[3];
    Pooled* plain = new Pooled;
    EXPECT_EQ(HeaderOf(one).kind, CMemBuffer::kPoolBlock);
    EXPECT_EQ(HeaderOf(one).poolIndex, 1);
    EXPECT_EQ(HeaderOf(plain).poolIndex, 1);
    EXPECT_EQ(StatDelta(before, CMemBuffer::stAllocates), 3);
    many[2].value[9] = 1;
    delete one;
    delete[] many;
    delete plain;
    EXPECT_EQ(StatDelta(before, CMemBuffer::stDeAllocates), 3);
}

TEST(MemBuffer, ConcurrentUseKeepsTheBooks)
{
    const PoolSnapshot before = Snapshot();
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::atomic<bool> corrupted{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &corrupted] {
            std::vector<unsigned char*> held;
            for (int i = 0; i < kRounds; ++i) {
                const unsigned size = static_cast<unsigned>((i * 37 + t * 101) % 3000);
                unsigned char* p = static_cast<unsigned char*>(bufalloc(nullptr, 0, size));
                if (size > 0) {
                    p[0] = static_cast<unsigned char>(t);
                    p[size - 1] = static_cast<unsigned char>(t);
                }
                held.push_back(p);
                if (held.size() > 40) {
                    for (unsigned char* q : held) {
                        const MemBlockHeader& h = HeaderOf(q);
                        if (h.state != CMemBuffer::kBlockInUse)
                            corrupted = true;
                        buffree(nullptr, 0, q);
                    }
                    held.clear();
                }
            }
            for (unsigned char* q : held)
                buffree(nullptr, 0, q);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(corrupted.load());
    EXPECT_EQ(StatDelta(before, CMemBuffer::stAllocates), StatDelta(before, CMemBuffer::stDeAllocates));
    EXPECT_EQ(StatDelta(before, CMemBuffer::stHeapAllocates), StatDelta(before, CMemBuffer::stHeapDeAllocates));
    EXPECT_EQ(StatDelta(before, CMemBuffer::stAllocates) + StatDelta(before, CMemBuffer::stHeapAllocates),
              kThreads * kRounds);
    const PoolSnapshot after = Snapshot();
    for (int p = 0; p < CMemBuffer::kPoolCount; ++p)
        EXPECT_EQ(after.free[p], before.free[p]) << p;
}

namespace {

// Runs in a fresh process, so the pools start as the program starts them.
void DumpOfAFreshProcess()
{
    TestSupport::CaptureSink sink;
    int failures = 0;
    {
        TestSupport::LoggerScope scope(sink);
        void* blocks[5];
        for (void*& b : blocks)
            b = bufalloc(nullptr, 0, 100);
        for (void* b : blocks)
            buffree(nullptr, 0, b);
        smhDump();
    }
    const auto lines = sink.Lines();
    char expected[128];
    std::snprintf(expected, sizeof(expected), "  %-8d %-9d %-7d %-8d %-8d %-7d %-d\n", 2, 128, 128, 128, 5, 5, 123);
    const std::wstring pool2(expected, expected + std::strlen(expected));
    // The logger puts the thread's identifier in front of each line.
    auto endsWith = [](const std::wstring& text, const std::wstring& tail) {
        return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    bool sawHeader = false, sawRule = false, sawPool2 = false, sawStats = false;
    for (const auto& line : lines) {
        if (line.category != 12 || line.level != 3 || line.stamped)
            ++failures;
        sawHeader |= endsWith(line.text, L"Pool#   Blk Size    Total    Free   Allocs  Deallocs  Low WM\n");
        sawRule |= endsWith(line.text, std::wstring(60, L'-') + L"\n");
        sawPool2 |= endsWith(line.text, pool2);
        sawStats |= line.text.find(L"\n\nStats:\n\tAllocates        = ") != std::wstring::npos &&
                    endsWith(line.text, L"\n\tDeAllocateErrors = 0\n");
    }
    std::fprintf(stderr, "header %d rule %d pool2 %d stats %d lines %zu failures %d\n", sawHeader, sawRule,
                 sawPool2, sawStats, lines.size(), failures);
    std::exit(sawHeader && sawRule && sawPool2 && sawStats && lines.size() == 10 && failures == 0 ? 0 : 1);
}

void FreeIndicesOfAFreshProcess()
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    CMemBuffer::Show(1);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t count = 0;
    for (size_t pos = out.find("\tFree Indices: ["); pos != std::string::npos; pos = out.find("\tFree Indices: [", pos + 1))
        ++count;
    const bool pool6 = out.find("\tFree Indices: [0,1,2,3,") != std::string::npos &&
                       out.find("61,62,63,]\n") != std::string::npos;
    std::fprintf(stderr, "lists %zu pool6 %d\n", count, pool6);
    std::exit(count == 7 && pool6 ? 0 : 1);
}

} // namespace

TEST(MemBufferDump, ShowsThePoolTableAndCounters)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DumpOfAFreshProcess(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(FreeIndicesOfAFreshProcess(), testing::ExitedWithCode(0), "");
}
