#pragma once

// The recordings the application imports: the file types the converter
// (Debian's ffmpeg) decodes, by file-name extension. The import checks them,
// and the open dialog offers them.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// Lower case, without the dot, in the order the dialog lists them.
inline constexpr std::array<std::string_view, 12> acceptedAudioExtensions{
    "wav", "mp3", "m4a", "aiff", "aif", "caf", "mp4", "ogg", "oga", "opus", "flac", "webm"};

// The refusal of any other file.
inline constexpr std::string_view audioFormatRefusal =
    "Formats acceptés : WAV, M4A, MP3, AIFF, CAF, MP4, OGG, Opus, FLAC ou WebM.";

// The extension of `file` in lower case, when it is one of the accepted ones
// (in any case: "Entretien.FLAC" is accepted); empty otherwise.
std::string acceptedAudioExtension(const std::filesystem::path& file);

} // namespace morvane
