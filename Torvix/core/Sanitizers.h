#pragma once
// Which sanitizer a unit is compiled with: g++ says so by __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__, clang only through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define ORSAVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORSAVEL_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define ORSAVEL_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORSAVEL_TSAN 1
#endif
#endif
