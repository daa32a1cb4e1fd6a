#pragma once

#include "study_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace morvane {

// The reason for a failed system call, as a French phrase without a final
// full stop ("permission refusée").
std::string systemReason(int errnum);

// "Impossible de <action> « <path> » : <reason>.", "de" elided before a vowel
// ("Impossible d’ouvrir …").
StudyError fileError(std::string_view action, const std::filesystem::path& path, int errnum);

} // namespace morvane
