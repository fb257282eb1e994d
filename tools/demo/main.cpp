// The demonstration: boots the simulated machine and drives the drivers
// through it, printing a readable trace of what happens.
#include <cstdio>

#include "sim/clock.h"

int main()
{
    std::printf("qxdemo: simulated machine booted at virtual time %llu\n",
                static_cast<unsigned long long>(sim::ClockNow()));
    return 0;
}
