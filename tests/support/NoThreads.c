/* Preloaded (LD_PRELOAD) into the test programs that carry no `threads` label: the first
 * pthread_create ends the process with a message and the calling stack, so that a program which
 * starts threads cannot escape the ThreadSanitizer phase by a missing label. Built without the
 * sanitizers; the program's own runtime still serves everything else. The programs that a test
 * starts (peers, helpers) are not ours to check: the shim takes itself out of the environment
 * they inherit. */
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kNoThreadsExitCode = 86 };

static const char kShimName[] = "liborsavel_no_threads.so";

/* Drops every entry naming this shim from LD_PRELOAD (separated by blanks or colons). */
__attribute__((constructor)) static void LeaveChildrenAlone(void)
{
    const char* preload = getenv("LD_PRELOAD");
    if (preload == NULL) {
        return;
    }
    size_t length = strlen(preload);
    char* kept = malloc(length + 1);
    if (kept == NULL) {
        unsetenv("LD_PRELOAD");
        return;
    }
    size_t used = 0;
    const char* at = preload;
    while (*at != '\0') {
        size_t skip = strspn(at, " :");
        at += skip;
        size_t size = strcspn(at, " :");
        if (size == 0) {
            break;
        }
        const char* slash = memrchr(at, '/', size);
        const char* base = slash != NULL ? slash + 1 : at;
        size_t baseSize = size - (size_t)(base - at);
        if (!(baseSize == sizeof kShimName - 1 && memcmp(base, kShimName, baseSize) == 0)) {
            if (used > 0) {
                kept[used++] = ':';
            }
            memcpy(kept + used, at, size);
            used += size;
        }
        at += size;
    }
    kept[used] = '\0';
    if (used == 0) {
        unsetenv("LD_PRELOAD");
    } else {
        setenv("LD_PRELOAD", kept, 1);
    }
    free(kept);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    (void)thread;
    (void)attr;
    (void)start;
    (void)arg;
    static const char kText[] =
        ": started a thread, but its test program has no `threads` label (give THREADS to "
        "orsavel_test, see docs/testing.md); the call came from:\n";
    const char* name = program_invocation_name != NULL ? program_invocation_name : "test program";
    /* Plain writes: no allocation, nothing that could itself start a thread. */
    (void)!write(STDERR_FILENO, name, strlen(name));
    (void)!write(STDERR_FILENO, kText, sizeof kText - 1);
    void* frames[32];
    int count = backtrace(frames, 32);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    _exit(kNoThreadsExitCode);
    return EAGAIN;
}
