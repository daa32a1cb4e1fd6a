#include "usable_cores.h"

#include <sched.h>

#include <thread>

namespace morvane {

int usableCores()
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
        const int count = CPU_COUNT(&mask);
        if (count > 0)
            return count;
    }
    // More processors than the mask can name, or no answer: what the
    // system says it has.
    const auto known = std::thread::hardware_concurrency();
    return known > 0 ? static_cast<int>(known) : 1;
}

} // namespace morvane
