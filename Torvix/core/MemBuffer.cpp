#include "core/MemBuffer.h"

#include "core/Logger.h"
#include "core/Platform.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kCategoryCore = Utils::eLOG_CAT_CORE;
constexpr size_t kHeaderSize = sizeof(MemBlockHeader);

struct PoolConfig {
    uint16_t blockSize;
    uint16_t blocks;
};

const PoolConfig pool_config[CMemBuffer::kPoolCount] = {
    {32, 128}, {64, 128}, {128, 128}, {256, 64}, {512, 64}, {1024, 64}, {2048, 64},
};

MemBlockHeader* headerOf(void* block)
{
    return reinterpret_cast<MemBlockHeader*>(static_cast<unsigned char*>(block) - kHeaderSize);
}

} // namespace

MemPoolDesc* CMemBuffer::m_BufferList = nullptr;
std::atomic<bool> CMemBuffer::m_bIsInited{false};
int32_t CMemBuffer::m_Stats[CMemBuffer::stCount] = {};
// Built before any other static object may allocate, and destroyed after all of them.
Utils::CSyncLock CMemBuffer::m_Lock __attribute__((init_priority(101)));

void CMemBuffer::Init()
{
    if (m_bIsInited.load(std::memory_order_acquire))
        return;
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_bIsInited.load(std::memory_order_relaxed))
        return;

    CPlatform::AddDebugSymbol("memBufShow", reinterpret_cast<void*>(&CMemBuffer::Show), 0);

    // The pools are never returned to the system: blocks stay valid to the end of the process.
    MemPoolDesc* pools = static_cast<MemPoolDesc*>(std::calloc(kPoolCount, sizeof(MemPoolDesc)));
    if (pools == nullptr)
        return;
    for (int p = 0; p < kPoolCount; ++p) {
        MemPoolDesc& pool = pools[p];
        const PoolConfig& cfg = pool_config[p];
        pool.nBlockSize = cfg.blockSize;
        pool.nTotal = cfg.blocks;
        pool.nFree = cfg.blocks;
        pool.nLowWM = cfg.blocks;
        pool.pFreeIndices = static_cast<uint16_t*>(std::malloc(cfg.blocks * sizeof(uint16_t)));
        const size_t slot = kHeaderSize + cfg.blockSize;
        pool.pBlocks = static_cast<unsigned char*>(std::malloc(slot * cfg.blocks));
        if (pool.pFreeIndices == nullptr || pool.pBlocks == nullptr) {
            // Without its storage a pool has nothing to hand out; requests fall through to the heap.
            pool.nFree = 0;
            pool.nLowWM = 0;
            continue;
        }
        // A slot's header is written when the slot is first handed out: writing them all here
        // would touch every page of the pools, most of which a process never uses.
        for (uint16_t j = 0; j < cfg.blocks; ++j)
            pool.pFreeIndices[j] = j;
    }
    m_BufferList = pools;
    for (int32_t& stat : m_Stats)
        stat = 0;
    m_bIsInited.store(true, std::memory_order_release);
}

void* CMemBuffer::Allocate(unsigned int size)
{
    Init();
    if (size <= kLargestBlock && m_BufferList != nullptr) {
        Utils::CSyncAutoLock guard(m_Lock);
        for (int p = 0; p < kPoolCount; ++p) {
            MemPoolDesc& pool = m_BufferList[p];
            if (pool.nBlockSize < size || pool.nFree == 0)
                continue;
            --pool.nFree;
            const uint16_t index = pool.pFreeIndices[pool.nFree];
            ++pool.nAllocs;
            ++m_Stats[stAllocates];
            unsigned char* slot = pool.pBlocks + static_cast<size_t>(index) * (kHeaderSize + pool.nBlockSize);
            MemBlockHeader* h = reinterpret_cast<MemBlockHeader*>(slot);
            h->kind = kPoolBlock;
            h->state = kBlockInUse;
            h->blockIndex = index;
            h->poolIndex = static_cast<uint16_t>(p);
            if (pool.nFree < pool.nLowWM)
                pool.nLowWM = pool.nFree;
            return slot + kHeaderSize;
        }
    }
    unsigned char* raw = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size) + kHeaderSize));
    if (raw == nullptr)
        return nullptr;
    MemBlockHeader* h = reinterpret_cast<MemBlockHeader*>(raw);
    h->kind = kHeapBlock;
    h->state = kBlockInUse;
    h->blockIndex = 0;
    h->poolIndex = 0;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        ++m_Stats[stHeapAllocates];
    }
    return raw + kHeaderSize;
}

void CMemBuffer::DeAllocate(void* block)
{
    if (!m_bIsInited.load(std::memory_order_acquire) || block == nullptr)
        return;
    MemBlockHeader* h = headerOf(block);
    if (h->state != kBlockInUse)
        return;
    if (h->kind == kHeapBlock) {
        h->state = kBlockFree;
        std::free(h);
        Utils::CSyncAutoLock guard(m_Lock);
        ++m_Stats[stHeapDeAllocates];
        return;
    }
    Utils::CSyncAutoLock guard(m_Lock);
    if (h->kind != kPoolBlock || h->poolIndex >= kPoolCount) {
        ++m_Stats[stDeAllocateErrors];
        return;
    }
    MemPoolDesc& pool = m_BufferList[h->poolIndex];
    if (pool.nFree >= pool.nTotal) {
        ++m_Stats[stDeAllocateErrors];
        return;
    }
    pool.pFreeIndices[pool.nFree] = h->blockIndex;
    ++pool.nFree;
    ++pool.nDeallocs;
    ++m_Stats[stDeAllocates];
    h->state = kBlockFree;
}

void CMemBuffer::Show(int flag)
{
    Init();
    Utils::CLogger& log = Utils::CLogger::Instance();
    log.ErrorNoTime(kCategoryCore, L"Pool#   Blk Size    Total    Free   Allocs  Deallocs  Low WM\n");
    log.ErrorNoTime(kCategoryCore, L"------------------------------------------------------------\n");
    if (m_BufferList == nullptr)
        return;
    for (int p = 0; p < kPoolCount; ++p) {
        MemPoolDesc pool;
        uint16_t freeIndices[128];
        {
            // A consistent snapshot; the logger is not called under the allocator's lock.
            Utils::CSyncAutoLock guard(m_Lock);
            pool = m_BufferList[p];
            for (int j = 0; j < pool.nFree && j < 128; ++j)
                freeIndices[j] = pool.pFreeIndices[j];
        }
        log.ErrorNoTime(kCategoryCore, L"  %-8d %-9d %-7d %-8d %-8d %-7d %-d\n", p, pool.nBlockSize, pool.nTotal,
                        pool.nFree, pool.nAllocs, pool.nDeallocs, pool.nLowWM);
        if (flag != 0) {
            std::printf("\tFree Indices: [");
            for (int j = 0; j < pool.nFree && j < 128; ++j)
                std::printf("%d,", freeIndices[j]);
            std::printf("]\n");
            std::fflush(stdout);
        }
    }
    int32_t stats[stCount];
    {
        Utils::CSyncAutoLock guard(m_Lock);
        for (int i = 0; i < stCount; ++i)
            stats[i] = m_Stats[i];
    }
    log.ErrorNoTime(kCategoryCore,
                    L"\n\nStats:\n\tAllocates        = %d\n\tDeAllocates      = %d\n\tHeapAllocates    = %d\n"
                    L"\tHeapDeAllocates  = %d\n\tDeAllocateErrors = %d\n",
                    stats[stAllocates], stats[stDeAllocates], stats[stHeapAllocates], stats[stHeapDeAllocates],
                    stats[stDeAllocateErrors]);
}

MemPoolDesc* CMemBuffer::GetBufferList()
{
    Init();
    return m_BufferList;
}

int32_t CMemBuffer::GetStat(etStat which)
{
    if (which < 0 || which >= stCount)
        return 0;
    Utils::CSyncAutoLock guard(m_Lock);
    return m_Stats[which];
}

void* bufalloc(const char*, int, unsigned int size) { return CMemBuffer::Allocate(size); }

void buffree(const char*, int, void* block) { CMemBuffer::DeAllocate(block); }

void smhDump() { CMemBuffer::Show(0); }

void* CMemBuf::operator new(size_t size, const char* file, int line) noexcept
{
    return size > 0xFFFFFFFFu ? nullptr : bufalloc(file, line, static_cast<unsigned int>(size));
}

void* CMemBuf::operator new[](size_t size, const char* file, int line) noexcept
{
    return size > 0xFFFFFFFFu ? nullptr : bufalloc(file, line, static_cast<unsigned int>(size));
}

void* CMemBuf::operator new(size_t size) noexcept { return operator new(size, nullptr, 0); }

void* CMemBuf::operator new[](size_t size) noexcept { return operator new[](size, nullptr, 0); }

void CMemBuf::operator delete(void* p) noexcept { buffree(nullptr, 0, p); }

void CMemBuf::operator delete[](void* p) noexcept { buffree(nullptr, 0, p); }

void CMemBuf::operator delete(void* p, const char*, int) noexcept { buffree(nullptr, 0, p); }

void CMemBuf::operator delete[](void* p, const char*, int) noexcept { buffree(nullptr, 0, p); }
