// The start-up sweep of the Audio folder: only the leftovers of imports that
// never completed go; everything that might belong to someone stays.

#include "audio_sweep.h"
#include "library_support.h"
#include "uuid.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace morvane {
namespace {

using namespace libtest;
using Clock = std::chrono::system_clock;

// Sets the modification time of an entry (a link itself, not its target).
void touch(const fs::path& path, Clock::time_point when)
{
    // The time is split into whole seconds and the nanosecond remainder that timespec expects, and
    // both slots (access and modification) get the same value; for example, 12.25 s after the
    // epoch gives {12, 250000000}.
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const struct timespec times[2] = {
        {seconds.count(), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())},
        {seconds.count(), static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())},
    };
    // Being an ASSERT inside a helper, a failure returns from touch only, but it is still recorded
    // against the running test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

enum class Kind { file, folder, link };

// Each row is one entry in Audio together with the outcome the sweep should give it; referenced
// rows are attached to an interview of a mission.
struct Entry {
    const char* why;
    std::string name;
    Kind kind;
    bool referenced;
    bool old; // modified before the start of the process
    bool removed;
};

TEST(AudioSweep, RemovesOnlyOldUnreferencedCopiesNamedLikeOurs)
{
    TempFolder temp("morvane-sweep");
    const auto media = temp / "Audio";
    fs::create_directories(media);
    // Each call yields a new random identifier, so no two rows share a name.
    const auto id = [] { return Uuid::random().text(); };
    const auto lower = [](std::string text) {
        for (auto& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };

    // Only the two old, unreferenced regular files with an identifier name and a lower-case audio
    // extension are marked removed; every kept row differs from them in one respect.
    const Entry entries[] = {
        {"a referenced copy", id() + ".wav", Kind::file, true, true, false},
        {"a copy referenced by another mission", id() + ".m4a", Kind::file, true, true, false},
        {"an old copy nobody references", id() + ".mp3", Kind::file, false, true, true},
        {"another one, AIFF", id() + ".aif", Kind::file, false, true, true},
        {"a copy being made now", id() + ".wav", Kind::file, false, false, false},
        {"a name of the user's", "notes.txt", Kind::file, false, true, false},
        {"a lower-case identifier", lower(id()) + ".wav", Kind::file, false, true, false},
        {"an upper-case extension", id() + ".WAV", Kind::file, false, true, false},
        {"an extension we never write", id() + ".mkv", Kind::file, false, true, false},
        {"a double extension", id() + ".wav.part", Kind::file, false, true, false},
        {"no extension", id(), Kind::file, false, true, false},
        {"a folder", id() + ".wav", Kind::folder, false, true, false},
        {"a link", id() + ".caf", Kind::link, false, true, false},
    };

    // The cutoff is placed five minutes back, so old entries sit an hour before it and new ones
    // one second after it, each clearly on its own side.
    const auto start = Clock::now() - std::chrono::minutes(5);
    StudyWorkspace workspace;
    workspace.projects.emplace_back("Parcours devis", "", false);
    workspace.projects.emplace_back("Résiliation", "", false);
    int referencedCount = 0;
    std::vector<std::string> expected;
    for (const auto& entry : entries) {
        const auto path = media / entry.name;
        switch (entry.kind) {
        case Kind::file: writeBytes(path, "RIFF"); break;
        case Kind::folder: fs::create_directory(path); break;
        case Kind::link:
            writeBytes(temp / "elsewhere.caf", "RIFF");
            fs::create_symlink(temp / "elsewhere.caf", path);
            break;
        }
        touch(path, entry.old ? start - std::chrono::hours(1) : start + std::chrono::seconds(1));
        // The counter alternates 0 and 1, so the first referenced copy goes to "Parcours devis"
        // and the second to "Résiliation".
        if (entry.referenced)
            workspace.projects[static_cast<std::size_t>(referencedCount++ % 2)].interviews.emplace_back(
                Uuid::random(), "Entretien", "P01", entry.name);
        if (entry.removed)
            expected.push_back(entry.name);
    }
    // The comparison below is order-sensitive, so the expected names are sorted.
    std::sort(expected.begin(), expected.end());

    EXPECT_EQ(removeUnreferencedAudio(media, workspace, start), expected);
    for (const auto& entry : entries) {
        std::error_code error;
        // symlink_status looks at the entry itself, so a link counts as present whatever its
        // target.
        EXPECT_EQ(fs::exists(fs::symlink_status(media / entry.name, error)), !entry.removed) << entry.why;
    }
    // Sweeping the link must not reach the file it points to outside Audio.
    EXPECT_TRUE(fs::exists(temp / "elsewhere.caf"));

    // A second pass finds nothing more.
    EXPECT_TRUE(removeUnreferencedAudio(media, workspace, start).empty());
}

TEST(AudioSweep, AMissingFolderIsNotAnError)
{
    TempFolder temp("morvane-sweep");
    // The folder is never created, and the sweep must answer with an empty list.
    EXPECT_TRUE(removeUnreferencedAudio(temp / "Audio", StudyWorkspace{}, Clock::now()).empty());
}

} // namespace
} // namespace morvane
