#pragma once

#include "child_process.h"
#include "local_error.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// The speech model to transcribe with.
enum class LocalModel { small, turbo };

inline constexpr std::array<LocalModel, 2> allLocalModels{LocalModel::small, LocalModel::turbo};
std::string_view rawValue(LocalModel model);
std::string_view filename(LocalModel model);
std::string_view title(LocalModel model);

// One timed piece of recognised speech, in seconds.
struct RecognitionSegment {
    double start = 0;
    double end = 0;
    std::string text;
    bool operator==(const RecognitionSegment&) const = default;
};

// The result of one transcription.
struct Recognition {
    std::string text;
    double audioDuration = 0;
    double elapsed = 0;
    std::vector<RecognitionSegment> segments;
};

// Where the engine finds its tools and how long it waits; tests shorten the
// delays and replace the converter.
struct EngineSettings {
    std::filesystem::path converter = "/usr/bin/ffmpeg";
    // Reads a recording's length from its headers before anything is copied.
    std::filesystem::path prober = "/usr/bin/ffprobe";
    std::chrono::milliseconds probeTimeout{20'000};
    // Where the private work folders go; the system temporary folder when empty.
    std::filesystem::path temporaryFolder;
    std::chrono::milliseconds timeout{900'000};
    std::chrono::milliseconds pollInterval{40};
    std::chrono::milliseconds stopGrace{ChildProcess::defaultStopGrace};
};

// Turns one recorded audio file into a transcript with timed segments, on the
// machine: converts it to 16 kHz mono WAV, checks its length and loudness, runs
// the speech tool and reads its outputs back. One engine serves one job; once
// cancelled it refuses all later work.
class LocalEngine {
public:
    explicit LocalEngine(EngineSettings settings = {});
    LocalEngine(const LocalEngine&) = delete;
    LocalEngine& operator=(const LocalEngine&) = delete;
    ~LocalEngine();

    // The speech tool and the model file in the application's resources.
    static std::pair<std::filesystem::path, std::filesystem::path> bundledPaths(LocalModel model);
    // True when the bundled tool is executable and the model file exists.
    static bool isAvailable(LocalModel model);

    // Length limits of a recording, in seconds (both accepted).
    static constexpr double minimumDuration = 0.3;
    static constexpr double maximumDuration = 7200.0;

    // Blocks for the whole transcription; call it off the interface thread.
    // Fails with a French message, or with the cancellation. `audioName` is
    // the recording as the user knows it, named in the messages about it; the
    // file name of `audio` when empty.
    LocalResult<Recognition> transcribe(const std::filesystem::path& audio, const std::filesystem::path& engine,
                                        const std::filesystem::path& model, const std::string& language,
                                        std::string_view vocabulary, std::string_view audioName = {});

    // The length of `audio` in seconds as the prober reads it from the file's
    // headers, without decoding the sound. Nothing when it cannot tell for
    // sure: not a regular file, prober missing or failing, no duration, a
    // duration only estimated from the bit rate, no answer within the probe
    // time-out. Fails only with the cancellation.
    LocalResult<std::optional<double>> probeDuration(const std::filesystem::path& audio);

    // Refuses at once, with the length message, a recording whose probed
    // length is over two hours; lets through one whose length is unknown (the
    // check after conversion then decides). Fails with the cancellation too.
    LocalStatus checkLength(const std::filesystem::path& audio);

    // Callable from any thread at any time: stops the running child, removes
    // the work folder and refuses every later transcription. Returns once both
    // are gone.
    void cancel();

    // The segments of the speech tool's JSON output, clamped into [0, duration].
    static Expected<std::vector<RecognitionSegment>> readSegments(std::string_view json, double duration);

    // The arguments given to the speech tool.
    static std::vector<std::string> recognitionArguments(const std::filesystem::path& model,
                                                         const std::filesystem::path& audio,
                                                         const std::string& language,
                                                         const std::filesystem::path& resultBase,
                                                         std::string_view vocabulary);

    // The arguments given to the converter: quiet, 16 kHz mono 16-bit WAVE.
    static std::vector<std::string> conversionArguments(const std::filesystem::path& audio,
                                                        const std::filesystem::path& converted);

private:
    // One child run to its end in `folder`, its output in a private log there.
    struct Run {
        ExitStatus status;
        std::filesystem::path log;
    };

    // A private work folder, known to `cancel` until it is closed.
    LocalResult<std::filesystem::path> openWorkspace();
    void closeWorkspace(const std::filesystem::path& workspace);

    // No file the child writes may exceed `fileLimit` bytes.
    LocalResult<Run> run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                         const std::filesystem::path& folder, std::uint64_t fileLimit);
    // Launches one child unless the engine is cancelled; it becomes the
    // engine's running process.
    LocalResult<std::shared_ptr<ChildProcess>> launch(const SpawnOptions& options);
    // Waits for the child's exit. Stops it when the engine is cancelled (the
    // cancellation) or when `timeout` passes (nothing).
    LocalResult<std::optional<ExitStatus>> await(const std::shared_ptr<ChildProcess>& child,
                                                 std::chrono::milliseconds timeout);
    LocalResult<std::optional<double>> probeIn(const std::filesystem::path& workspace,
                                               const std::filesystem::path& audio);
    LocalResult<Recognition> transcribeIn(const std::filesystem::path& workspace, const std::filesystem::path& audio,
                                          const std::filesystem::path& engine, const std::filesystem::path& model,
                                          const std::string& language, std::string_view vocabulary,
                                          std::string_view audioName);

    const EngineSettings settings_;
    std::mutex lock_;
    std::shared_ptr<ChildProcess> process_;
    std::optional<std::filesystem::path> workspace_;
    bool cancelled_ = false;
};

// "Le moteur local a échoué (<status>). " followed by the last 900 characters
// of the log (only its end is read).
LocalError engineFailure(int status, const std::filesystem::path& log);

// The converter could not read the recording the user knows as `audioName`.
LocalError conversionFailure(std::string_view audioName);

} // namespace morvane
