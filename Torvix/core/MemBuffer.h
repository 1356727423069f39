#pragma once
// Pool allocator: seven pools of fixed-size blocks taken before the system heap. Every block is
// preceded by an 8-byte header, so a release finds its pool and slot without knowing the size.

#include "core/SyncLock.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// Returns a block of at least size bytes, or null when no memory is left. file and line are
// accepted for the caller's convenience and not used.
void* bufalloc(const char* file, int line, unsigned int size);
// Returns a block obtained from bufalloc; null is ignored.
void buffree(const char* file, int line, void* block);
// Logs the pool table and counters.
void smhDump();

// One pool of fixed-size blocks.
struct MemPoolDesc {
    uint16_t nBlockSize;     // bytes usable in a block
    uint16_t nTotal;         // blocks in the pool
    uint16_t nFree;          // blocks now free
    uint16_t nAllocs;        // blocks handed out so far
    uint16_t nDeallocs;      // blocks returned so far
    uint16_t nLowWM;         // fewest free blocks seen
    uint16_t* pFreeIndices;  // stack of free slot indices, top at nFree - 1
    unsigned char* pBlocks;  // nTotal slots of (8 + nBlockSize) bytes
};

// The header in front of every block handed out.
struct MemBlockHeader {
    uint16_t kind;       // kPoolBlock or kHeapBlock
    uint16_t state;      // kBlockFree or kBlockInUse
    uint16_t blockIndex; // slot in its pool (pool blocks only)
    uint16_t poolIndex;  // 0 to 6 (pool blocks only)
};
static_assert(sizeof(MemBlockHeader) == 8, "block header is 8 bytes");

class CMemBuffer {
public:
    static constexpr uint16_t kPoolBlock = 0xABCD;
    static constexpr uint16_t kHeapBlock = 0xDEAD;
    static constexpr uint16_t kBlockFree = 0xAAAA;
    static constexpr uint16_t kBlockInUse = 0x5555;
    static constexpr int kPoolCount = 7;
    static constexpr unsigned int kLargestBlock = 2048;

    // Indexes into m_Stats.
    enum etStat { stAllocates, stDeAllocates, stHeapAllocates, stHeapDeAllocates, stDeAllocateErrors, stCount };

    static void Init();
    static void* Allocate(unsigned int size);
    static void DeAllocate(void* block);
    // Logs the pool table and counters; a non-zero flag also prints each pool's free indices to
    // standard output.
    static void Show(int flag);
    static MemPoolDesc* GetBufferList();
    // Snapshot of one counter, taken under the allocator's lock.
    static int32_t GetStat(etStat which);

private:
    static MemPoolDesc* m_BufferList;
    static std::atomic<bool> m_bIsInited;
    static int32_t m_Stats[stCount];
    static Utils::CSyncLock m_Lock;
};

// Base class whose objects live in the pools.
class CMemBuf {
public:
    static void* operator new(size_t size, const char* file, int line) noexcept;
    static void* operator new[](size_t size, const char* file, int line) noexcept;
    static void* operator new(size_t size) noexcept;
    static void* operator new[](size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete[](void* p) noexcept;
    // Matching forms, used when a constructor throws.
    static void operator delete(void* p, const char* file, int line) noexcept;
    static void operator delete[](void* p, const char* file, int line) noexcept;
};
