// The heap a test program has in use: the bytes of the blocks allocated and not yet freed. Under
// AddressSanitizer its allocator's own count (freed blocks waiting in its quarantine are not
// counted, as a process's resident size would hold them); under ThreadSanitizer the C library's.
// Elsewhere the C library's own figure cannot serve: blocks cached for a thread that lives on, and
// the arenas that threads made as they came and went, count there as in use, and a program whose
// connections each had a thread of their own keeps a third more after they all went (nothing
// leaked). So without a sanitizer the program counts its blocks itself: this header replaces the
// allocator's entry points with ones that count and hand on to the C library's own. Include it in
// one source file of a program only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "core/Sanitizers.h"

#if defined(ORSAVEL_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#elif !defined(ORSAVEL_TSAN)
#define ORSAVEL_TEST_HEAP_COUNTED 1
#endif

namespace testheap {

#if defined(ORSAVEL_TEST_HEAP_COUNTED)
// Usable bytes of the blocks handed out and not yet freed.
inline std::atomic<long long> g_liveBytes{0};

inline void* Counted(void* block)
{
    if (block != nullptr)
        g_liveBytes.fetch_add(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
    return block;
}

inline void Uncounted(void* block)
{
    if (block != nullptr)
        g_liveBytes.fetch_sub(static_cast<long long>(malloc_usable_size(block)), std::memory_order_relaxed);
}
#endif

inline size_t HeapInUse()
{
#if defined(ORSAVEL_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(ORSAVEL_TEST_HEAP_COUNTED)
    const long long live = g_liveBytes.load(std::memory_order_relaxed);
    return live > 0 ? static_cast<size_t>(live) : 0;
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace testheap

#if defined(ORSAVEL_TEST_HEAP_COUNTED)
// The C library's allocator under its own names, which it exports for such wrappers.
extern "C" {
void* __libc_malloc(size_t size);
void __libc_free(void* block);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

void* malloc(size_t size) noexcept { return testheap::Counted(__libc_malloc(size)); }
void free(void* block) noexcept
{
    testheap::Uncounted(block);
    __libc_free(block);
}
void* calloc(size_t count, size_t size) noexcept { return testheap::Counted(__libc_calloc(count, size)); }
void* realloc(void* block, size_t size) noexcept
{
    const size_t before = block != nullptr ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    // A failed realloc leaves the block as it was; a size of 0 frees it.
    if (moved == nullptr && size != 0 && block != nullptr)
        return nullptr;
    testheap::g_liveBytes.fetch_sub(static_cast<long long>(before), std::memory_order_relaxed);
    return testheap::Counted(moved);
}
void* memalign(size_t alignment, size_t size) noexcept { return testheap::Counted(__libc_memalign(alignment, size)); }
void* aligned_alloc(size_t alignment, size_t size) noexcept { return testheap::Counted(__libc_memalign(alignment, size)); }
int posix_memalign(void** out, size_t alignment, size_t size) noexcept
{
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr)
        return ENOMEM;
    *out = testheap::Counted(block);
    return 0;
}
void* valloc(size_t size) noexcept { return testheap::Counted(__libc_valloc(size)); }
void* pvalloc(size_t size) noexcept { return testheap::Counted(__libc_pvalloc(size)); }
}
#endif
