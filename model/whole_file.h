#pragma once

#include "study_error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace morvane {

// Reads `fd` from its current offset to its end. The string holds exactly the
// bytes read, and its capacity keeps at least `padding` zero bytes past its
// end, on every path, so that a parser reading in place may read that far.
// `sizeHint` (the size fstat gave) only sizes the first allocation: a file
// that grew or shrank since is read as it now is. Reading stops once more than
// `limit` bytes came, so a file that keeps growing cannot exhaust memory; a
// result longer than `limit` means the file is over it. `path` names the file
// in an error.
Expected<std::string> readWholeFile(int fd, std::uint64_t sizeHint, std::size_t padding, std::uint64_t limit,
                                    const std::filesystem::path& path);

} // namespace morvane
