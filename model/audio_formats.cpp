/*
 * Checks a recording's file name against the list of extensions the import accepts, ignoring the
 * case of ASCII letters only.
 */
#include "audio_formats.h"

#include <algorithm>

namespace morvane {

std::string acceptedAudioExtension(const std::filesystem::path& file)
{
    std::string extension = file.extension().string();
    if (extension.empty())
        return {};
    // extension() keeps the leading dot, as in ".FLAC"; removing it gives "FLAC", which becomes
    // "flac" below.
    extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    if (std::find(acceptedAudioExtensions.begin(), acceptedAudioExtensions.end(), extension)
        == acceptedAudioExtensions.end())
        return {};
    // An extension outside the list, or a file with none, gives an empty string.
    return extension;
}

} // namespace morvane
