#pragma once

namespace morvane {

// How many processors this thread may run on (its affinity mask, which a
// container, `taskset` or a cgroup cpuset narrows), at least 1. The speech
// and completion tools get that many threads: more only queue behind each
// other on a small machine.
int usableCores();

} // namespace morvane
