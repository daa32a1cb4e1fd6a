#pragma once

#include "study_error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// The open and save panels.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The audio file the user chose to import, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> chooseAudioFile() = 0;
    // Where the user wants the report written, or nothing when cancelled.
    virtual std::optional<std::filesystem::path> chooseReportDestination(const std::string& proposedName) = 0;
};

// Moves files to the user's Trash.
class Trash {
public:
    virtual ~Trash() = default;
    virtual bool moveToTrash(const std::filesystem::path& file) = 0;
};

// Plain text on the general clipboard.
class Clipboard {
public:
    virtual ~Clipboard() = default;
    virtual void setText(const std::string& text) = 0;
};

// Shows a folder in the file manager.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;
    // False when nothing on this computer could open it.
    virtual bool openFolder(const std::filesystem::path& folder) = 0;
};

// Where the application finds its resources and keeps its data.
class Locations {
public:
    virtual ~Locations() = default;
    // The application's resource folder, or nothing when it has none.
    virtual std::optional<std::filesystem::path> resourceFolder() = 0;
    // The user's data folder (XDG data home), created when missing.
    virtual Expected<std::filesystem::path> dataFolder() = 0;
};

// The audio player of one loaded file, with the operations playback uses.
class AudioPlayer {
public:
    virtual ~AudioPlayer() = default;
    virtual void prepareToPlay() = 0;
    // True when playback started.
    virtual bool play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual double currentTime() const = 0;
    virtual void setCurrentTime(double seconds) = 0;
    virtual double duration() const = 0;
    virtual bool isPlaying() const = 0;
};

// A repeating timer; stops when destroyed.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
};

// Makes players and timers.
class MediaFactory {
public:
    virtual ~MediaFactory() = default;
    virtual Expected<std::unique_ptr<AudioPlayer>> createPlayer(const std::filesystem::path& file) = 0;
    // Calls `tick` every `interval` on the main thread until the timer is destroyed.
    virtual std::unique_ptr<RepeatingTimer> startTimer(std::chrono::milliseconds interval,
                                                       std::function<void()> tick) = 0;
};

// Every platform service the store uses.
struct StudyServices {
    std::unique_ptr<FileDialogs> dialogs;
    std::unique_ptr<Trash> trash;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<FolderOpener> folders;
    std::unique_ptr<Locations> locations;
    std::unique_ptr<MediaFactory> media;
};

} // namespace morvane
