// The heap a test program has in use: the AddressSanitizer allocator's own count (freed blocks
// waiting in its quarantine are not counted, as a process's resident size would hold them), else
// the C library's.
#pragma once

#include <malloc.h>

#include <cstddef>

#include "core/Sanitizers.h"

#if defined(ORSAVEL_ASAN)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testheap {

inline size_t HeapInUse()
{
#if defined(ORSAVEL_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

} // namespace testheap
