#pragma once

#include "study_error.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Writes the bytes to a temporary file beside the destination, flushes it to
// disk and renames it over the destination (replacing an existing file), then
// flushes the folder. The destination is either untouched or complete; no
// temporary file is left behind. Errors are French sentences.
// The longest file name, in bytes, that Linux file systems accept.
inline constexpr std::size_t maximumNameBytes = 255;

// The name of the temporary file written beside a destination named
// `finalName`: "." + that name + "-" + a random UUID, the name cut on a
// character boundary when needed so that the whole holds in maximumNameBytes.
std::string temporaryNameFor(std::string_view finalName);

Status writeFileAtomically(const std::filesystem::path& destination, std::string_view bytes);

} // namespace morvane
