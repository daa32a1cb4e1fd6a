#pragma once

#include <unistd.h>

#include <functional>

namespace morvane {

// How written data is made to reach the disk: `file` flushes a file just
// written, `folder` a folder after a rename in it. Both are fsync; a test gives
// its own to see a flush fail.
struct DiskSync {
    std::function<int(int fd)> file = ::fsync;
    std::function<int(int fd)> folder = ::fsync;
};

} // namespace morvane
