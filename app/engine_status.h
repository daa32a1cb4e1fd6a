#pragma once

#include <filesystem>
#include <string>

namespace morvane {

// The engine status line of the settings, read from the resource folder at
// each call: whether transcription is available and, when tools or model
// files are missing, which ones and the folder they belong in. French; the
// paths are shown as they are (the interface displays it as plain text).
std::string engineStatus(const std::filesystem::path& resources);

} // namespace morvane
