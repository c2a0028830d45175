// Stands in for a library that someone planted where a program should not look for
// one: when it is loaded, it says so and ends the process.
#include <cstdio>
#include <unistd.h>

__attribute__((constructor)) static void announce()
{
    std::fputs("PLANTED LIBRARY LOADED\n", stderr);
    _exit(99);
}
