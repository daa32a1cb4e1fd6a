#include "fakes.h"

#include "file_errors.h"

#include <algorithm>
#include <cerrno>

namespace fs = std::filesystem;

namespace morvane::apptest {

void FakeDialogs::chooseAudioFile(Answer answer)
{
    ++audioPanels;
    answer(audioChoice);
}

void FakeDialogs::chooseReportDestination(const std::string& proposedName, Answer answer)
{
    proposedNames.push_back(proposedName);
    answer(reportChoice);
}

bool FakeTrash::moveToTrash(const fs::path& file)
{
    requests.push_back(file);
    if (failing)
        return false;
    std::error_code error;
    fs::create_directories(bin_, error);
    fs::rename(file, bin_ / file.filename(), error);
    return !error;
}

Expected<fs::path> FakeLocations::dataFolder()
{
    if (dataFailure)
        return StudyError::invalid(*dataFailure);
    std::error_code error;
    fs::create_directories(data, error);
    return data;
}

double FakePlayer::reached() const
{
    return running_ ? position_ + (state_->now - startedAt_) : position_;
}

bool FakePlayer::play()
{
    if (state_->refuseToStart)
        return false;
    if (!running_) {
        startedAt_ = state_->now;
        running_ = true;
    }
    return true;
}

void FakePlayer::pause()
{
    position_ = currentTime();
    running_ = false;
}

void FakePlayer::stop()
{
    pause();
}

double FakePlayer::currentTime() const
{
    return std::min(reached(), duration_);
}

void FakePlayer::setCurrentTime(double seconds)
{
    position_ = std::clamp(seconds, 0.0, duration_);
    startedAt_ = state_->now;
}

bool FakePlayer::isPlaying() const
{
    return running_ && reached() < duration_;
}

namespace {

class ManualTimer final : public RepeatingTimer {
public:
    explicit ManualTimer(std::shared_ptr<MediaState> state) : state_(std::move(state)) {}
    ~ManualTimer() override
    {
        if (state_->liveTimer == this) {
            state_->liveTimer = nullptr;
            state_->tick = nullptr;
        }
    }

private:
    std::shared_ptr<MediaState> state_;
};

} // namespace

Expected<std::unique_ptr<AudioPlayer>> FakeMedia::createPlayer(const fs::path& file)
{
    std::error_code error;
    if (!fs::is_regular_file(file, error))
        return fileError("lire l’audio", file, ENOENT);
    ++state_->playersCreated;
    state_->openedFiles.push_back(file);
    return std::unique_ptr<AudioPlayer>(std::make_unique<FakePlayer>(state_, state_->duration));
}

std::unique_ptr<RepeatingTimer> FakeMedia::startTimer(std::chrono::milliseconds interval, std::function<void()> tick)
{
    auto timer = std::make_unique<ManualTimer>(state_);
    state_->liveTimer = timer.get();
    state_->tick = std::move(tick);
    state_->interval = interval;
    ++state_->timersStarted;
    return timer;
}

} // namespace morvane::apptest
