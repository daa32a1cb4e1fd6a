#pragma once

#include "study_error.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// The open and save panels. Each call shows its panel and returns at once;
// `answer` runs later on the main thread with the chosen file, or nothing when
// the user cancelled. It never runs once the service is destroyed, and a call
// made while a panel is already open is ignored.
class FileDialogs {
public:
    using Answer = std::function<void(std::optional<std::filesystem::path>)>;

    virtual ~FileDialogs() = default;
    // The audio file the user chooses to import.
    virtual void chooseAudioFile(Answer answer) = 0;
    // Where the user wants the report written, proposing `proposedName`.
    virtual void chooseReportDestination(const std::string& proposedName, Answer answer) = 0;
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
