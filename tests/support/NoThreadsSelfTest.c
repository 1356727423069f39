/* The no-thread shim's own test program: "start" starts a thread (the shim must stop it), "env"
 * reports whether the shim left itself in the environment that child processes would inherit,
 * and no argument starts nothing (the shim must let it run through). */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* Run(void* arg)
{
    return arg;
}

int main(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "start") == 0) {
        pthread_t thread;
        if (pthread_create(&thread, NULL, Run, NULL) != 0) {
            return 2;
        }
        pthread_join(thread, NULL);
        puts("thread ran");
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "env") == 0) {
        const char* preload = getenv("LD_PRELOAD");
        printf("child: LD_PRELOAD %s\n", preload == NULL ? "unset" : preload);
        return 0;
    }
    puts("no thread started");
    return 0;
}
