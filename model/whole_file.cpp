#include "whole_file.h"

#include "file_errors.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <array>
#include <cerrno>
#include <cstring>

namespace morvane {

Expected<std::string> readWholeFile(int fd, std::uint64_t sizeHint, std::size_t padding, std::uint64_t limit,
                                    const std::filesystem::path& path)
{
    // The string's size is the room for the file plus the padding, zero-filled;
    // it shrinks to the bytes read at the end, which keeps its capacity.
    const std::uint64_t over = limit < UINT64_MAX ? limit + 1 : limit;
    const auto planned = static_cast<std::size_t>(std::min(sizeHint, over));
    std::string bytes(planned + padding, '\0');
    std::size_t filled = 0;
    // Once the planned room is full, the end of the file is probed aside: a
    // file of the expected size is read without any reallocation.
    std::array<char, 1 << 16> probe{};
    while (filled <= limit) {
        const std::size_t room = bytes.size() - padding - filled;
        char* const target = room > 0 ? bytes.data() + filled : probe.data();
        const std::size_t wanted = room > 0 ? std::min<std::size_t>(room, 1 << 30) : probe.size();
        const auto got = ::read(fd, target, wanted);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fileError("lire", path, errno);
        }
        if (got == 0)
            break;
        const auto size = static_cast<std::size_t>(got);
        if (room == 0) {
            // The file grew: double the room (up to the limit), keeping the
            // padding past it, zero-filled.
            const auto doubled = static_cast<std::size_t>(std::min<std::uint64_t>(2 * filled, over));
            bytes.resize(std::max(filled + size, doubled) + padding, '\0');
            std::memcpy(bytes.data() + filled, probe.data(), size);
        }
        filled += size;
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace morvane
