/*
 * Sweeps the audio folder for copies that no interview uses. removeUnreferencedAudio collects the
 * referenced file names from the workspace, then reads the folder. It deletes only regular files
 * that namedLikeACopy accepts, that are absent from that set and that were modified before the
 * cut-off. modified converts the file's modification time for that comparison.
 */
#include "audio_sweep.h"

#include "study_library.h"
#include "uuid.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace morvane {

namespace {

// "<UUID>.<extension>" exactly as `copyAudio` names its copies.
bool namedLikeACopy(std::string_view name)
{
    // The name is split at its first dot, so "X.Y.wav" has stem "X" and extension "Y.wav", which
    // is not in the list.
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return false;
    const auto stem = name.substr(0, dot);
    const auto extension = name.substr(dot + 1);
    const auto id = Uuid::parse(stem);
    // Parsing and printing the stem again must give the same text, so only the exact form the UUID
    // prints itself in qualifies. The extension must match a lower-case entry exactly.
    return id && id->text() == stem
        && std::find(acceptedAudioExtensions.begin(), acceptedAudioExtensions.end(), extension) != acceptedAudioExtensions.end();
}

std::chrono::system_clock::time_point modified(const struct stat& info)
{
    // Seconds and nanoseconds of st_mtim are added so that a file modified within the same second
    // as the cut-off compares correctly.
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

std::vector<std::string> removeUnreferencedAudio(const std::filesystem::path& media, const StudyWorkspace& workspace,
                                                 std::chrono::system_clock::time_point before)
{
    // The set holds the audioFilename of every interview of every project; a name used by any one
    // of them is kept.
    std::unordered_set<std::string> referenced;
    for (const auto& project : workspace.projects)
        for (const auto& interview : project.interviews)
            referenced.insert(interview.audioFilename);

    std::vector<std::string> removed;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(media.c_str()), ::closedir);
    // A folder that cannot be opened removes nothing and reports nothing.
    if (!folder)
        return removed;
    while (const auto* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (!namedLikeACopy(name) || referenced.contains(name))
            continue;
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW examines a link itself, so S_ISREG rejects links as well as folders.
        // A file modified at or after `before` is also skipped.
        if (::fstatat(::dirfd(folder.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(info.st_mode) || modified(info) >= before)
            continue;
        // Only names whose unlink succeeded are reported; a failing one stays in the folder.
        if (::unlinkat(::dirfd(folder.get()), name.c_str(), 0) == 0)
            removed.push_back(name);
    }
    // readdir gives no particular order; sorting makes the returned list the same for the same
    // folder content.
    std::sort(removed.begin(), removed.end());
    return removed;
}

} // namespace morvane
