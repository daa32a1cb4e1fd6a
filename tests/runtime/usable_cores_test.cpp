#include "usable_cores.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace morvane {
namespace {

int countOf(const cpu_set_t& mask) { return CPU_COUNT(&mask); }

// The count follows the affinity mask of the calling thread, not the number
// of processors of the machine.
TEST(UsableCores, FollowTheAffinityMask)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    ASSERT_EQ(::sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(usableCores(), countOf(mask));

    int first = 0;
    while (!CPU_ISSET(first, &mask))
        ++first;
    int narrowed = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (::sched_setaffinity(0, sizeof one, &one) == 0)
            narrowed = usableCores();
    }).join();
    EXPECT_EQ(narrowed, 1);
}

} // namespace
} // namespace morvane
