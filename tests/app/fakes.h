#pragma once

// Deterministic stand-ins for the platform services the store uses: dialogs
// that answer what the test chose, a Trash folder of the test, a clipboard and
// a folder opener that only record, fixed locations, and an audio player and a
// repeating timer driven by a clock the test advances.

#include "platform_services.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::apptest {

class FakeDialogs final : public FileDialogs {
public:
    // Both answer at once, before returning.
    void chooseAudioFile(Answer answer) override;
    void chooseReportDestination(const std::string& proposedName, Answer answer) override;

    // What the next panels answer; nothing means the user cancelled.
    std::optional<std::filesystem::path> audioChoice;
    std::optional<std::filesystem::path> reportChoice;
    int audioPanels = 0;
    std::vector<std::string> proposedNames;
};

// Moves files into a folder of the test, or refuses when told to.
class FakeTrash final : public Trash {
public:
    explicit FakeTrash(std::filesystem::path bin) : bin_(std::move(bin)) {}
    bool moveToTrash(const std::filesystem::path& file) override;

    bool failing = false;
    std::vector<std::filesystem::path> requests;

private:
    std::filesystem::path bin_;
};

class FakeClipboard final : public Clipboard {
public:
    void setText(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
};

class FakeFolderOpener final : public FolderOpener {
public:
    bool openFolder(const std::filesystem::path& folder) override
    {
        opened.push_back(folder);
        return !refusing;
    }
    std::vector<std::filesystem::path> opened;
    // As on a computer without a file manager.
    bool refusing = false;
};

class FakeLocations final : public Locations {
public:
    std::optional<std::filesystem::path> resourceFolder() override { return resources; }
    Expected<std::filesystem::path> dataFolder() override;

    std::optional<std::filesystem::path> resources;
    std::filesystem::path data;
    // When present, the data folder cannot be had and this is the reason.
    std::optional<std::string> dataFailure;
};

// The fake clock, the players and the timer share this state with the test.
struct MediaState {
    double now = 0; // seconds of fake time
    double duration = 20; // duration of the players created from now on
    bool refuseToStart = false;
    int playersCreated = 0;
    std::vector<std::filesystem::path> openedFiles;

    // The live repeating timer, if any.
    std::function<void()> tick;
    std::chrono::milliseconds interval{0};
    const void* liveTimer = nullptr;
    int timersStarted = 0;
};

// A player whose position advances with the fake clock while it plays and
// which stops by itself at the end of its duration (its position then stays
// at the end).
class FakePlayer final : public AudioPlayer {
public:
    FakePlayer(std::shared_ptr<MediaState> state, double duration) : state_(std::move(state)), duration_(duration) {}

    void prepareToPlay() override { ++prepared; }
    bool play() override;
    void pause() override;
    void stop() override;
    double currentTime() const override;
    void setCurrentTime(double seconds) override;
    double duration() const override { return duration_; }
    bool isPlaying() const override;

    int prepared = 0;

private:
    double reached() const;

    std::shared_ptr<MediaState> state_;
    double duration_;
    double position_ = 0;
    double startedAt_ = 0;
    bool running_ = false;
};

// Makes fake players from existing files (a missing file fails as the
// product's factory does) and manual timers.
class FakeMedia final : public MediaFactory {
public:
    explicit FakeMedia(std::shared_ptr<MediaState> state) : state_(std::move(state)) {}
    Expected<std::unique_ptr<AudioPlayer>> createPlayer(const std::filesystem::path& file) override;
    std::unique_ptr<RepeatingTimer> startTimer(std::chrono::milliseconds interval,
                                               std::function<void()> tick) override;

private:
    std::shared_ptr<MediaState> state_;
};

} // namespace morvane::apptest
