#pragma once

#include "study_records.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

// Removes from the "Audio" folder `media` the leftovers of imports that never
// completed (a crash or a power cut during the copy): regular files named like
// the library's copies ("<UUID in upper case>.<accepted extension>") that no
// interview of `workspace` references and that were last modified before
// `before` (the start of this process: a newer file may be another window's
// import in progress). Everything else stays: other names, folders, links,
// referenced copies, newer files. Returns the names removed; a file that
// cannot be examined or removed is left where it is.
std::vector<std::string> removeUnreferencedAudio(const std::filesystem::path& media, const StudyWorkspace& workspace,
                                                 std::chrono::system_clock::time_point before);

} // namespace morvane
