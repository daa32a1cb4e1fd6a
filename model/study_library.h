#pragma once

#include "audio_formats.h"
#include "disk_sync.h"
#include "study_error.h"
#include "study_records.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The on-disk home of one workspace: a private folder holding "missions.json",
// its backup "missions.previous.json", the ".lock" file that serialises saves
// and the "Audio" folder of private audio copies.
//
// Saves are atomic and durable (temporary file, fsync, rename, fsync of the
// folder), refuse to overwrite a file that changed since this object last read
// or wrote it, and keep the replaced version as the backup. `load` and `save`
// must not run at the same time on one object; `copyAudio` and `audioURL` can.
class StudyLibrary {
public:
    static constexpr std::uint64_t maximumFileBytes = 67'108'864;
    static constexpr std::uint64_t maximumAudioBytes = 2'147'483'648;

    // Creates the root and its "Audio" folder when missing (0700) and refuses
    // either when it is a symbolic link. Removes the temporary files that
    // saves killed before their end left in the root, unless a save of
    // another window holds the lock. `sync` flushes what is written.
    static Expected<StudyLibrary> create(std::filesystem::path root, DiskSync sync = {});

    StudyLibrary(StudyLibrary&&) = default;
    StudyLibrary& operator=(StudyLibrary&&) = default;
    StudyLibrary(const StudyLibrary&) = delete;
    StudyLibrary& operator=(const StudyLibrary&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& media() const { return media_; }
    const std::filesystem::path& file() const { return file_; }

    // The workspace of "missions.json", decoded and validated; a new workspace
    // when there is no file yet. Writes nothing.
    Expected<StudyWorkspace> load();

    // Validates and writes the workspace, keeping the replaced bytes as the
    // backup. On any failure before the file is replaced, the file on disk is
    // unchanged. Once it is replaced, later saves expect the new bytes even if
    // flushing the folder then fails (which is reported).
    Status save(const StudyWorkspace& workspace);

    // Copies an audio file into "Audio" as "<UUID>.<extension>" (0600) and
    // returns that name. Refuses an existing copy of the same name, a missing
    // or unreadable source (the system's reason), an empty file, a folder or a
    // file over 2 GiB, and an extension not in `acceptedAudioExtensions`. Once
    // `cancelled` is set, stops within one 64 KiB chunk and removes the
    // partial copy.
    Expected<std::string> copyAudio(const std::filesystem::path& from, const Uuid& id,
                                    const std::atomic<bool>* cancelled = nullptr) const;

    // The location of an audio name inside "Audio", refusing any name or link
    // that leads outside it. Whether the file exists is not checked.
    Expected<std::filesystem::path> audioURL(std::string_view name) const;

private:
    StudyLibrary(std::filesystem::path root, DiskSync sync);

    std::filesystem::path root_;
    std::filesystem::path media_;
    std::filesystem::path file_;
    // The exact bytes of "missions.json" as last read or written here.
    std::optional<std::string> expected_;
    // The memory of the bytes a save replaced, for the next encoding.
    std::string spare_;
    DiskSync sync_;
};

} // namespace morvane
