#include "local_engine.h"

#include "audio_file.h"
#include "engine_formats.h"
#include "file_errors.h"
#include "private_files.h"
#include "unicode_text.h"
#include "unique_fd.h"
#include "uuid.h"

#include <cmath>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace morvane {

namespace {

constexpr double minimumDuration = 0.3;
constexpr double maximumDuration = 7200.0;
constexpr double silenceThreshold = 0.00035;
// What the converter may write: two hours of 16 kHz mono 16-bit audio are
// 230.4 MB. A longer recording stops the converter at this limit, and is
// refused for its length.
constexpr std::uint64_t convertedAudioLimit = std::uint64_t{256} << 20;

const char* const tooLong = "Choisissez un audio de 0,3 seconde à 2 heures.";
const char* const outputTooLarge =
    "Le moteur de transcription a produit plus de 64 Mio de texte : sa sortie est refusée.";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A copy of this process's environment without GGML_BACKEND_PATH; the speech
// tool gets it back only for a backend library beside it.
std::vector<std::string> childEnvironment(const fs::path& executable)
{
    std::vector<std::string> environment;
    for (auto& entry : currentEnvironment()) {
        if (!entry.starts_with("GGML_BACKEND_PATH="))
            environment.push_back(std::move(entry));
    }
    const auto backend = executable.parent_path() / "libggml-metal.so";
    std::error_code error;
    if (executable.filename() == "whisper-cli" && fs::exists(backend, error))
        environment.push_back("GGML_BACKEND_PATH=" + backend.string());
    return environment;
}

} // namespace

std::string_view rawValue(LocalModel model)
{
    return model == LocalModel::small ? "small" : "turbo";
}

std::string_view filename(LocalModel model)
{
    return model == LocalModel::small ? "ggml-small-q5_1.bin" : "ggml-large-v3-turbo-q5_0.bin";
}

std::string_view title(LocalModel model)
{
    return model == LocalModel::small ? "Rapide · Whisper small" : "Précision · Whisper large turbo";
}

LocalError engineFailure(int status, const fs::path& log)
{
    const auto text = readTailLossy(log, logTailBytes);
    return LocalError::message("Le moteur local a échoué (" + std::to_string(status) + "). "
                               + std::string(suffixGraphemes(text, 900)));
}

LocalEngine::LocalEngine(EngineSettings settings) : settings_(std::move(settings)) {}

LocalEngine::~LocalEngine()
{
    // A transcription still running on another thread would outlive its
    // engine: the owner must wait for it. Stop anything left all the same.
    cancel();
}

std::pair<fs::path, fs::path> LocalEngine::bundledPaths(LocalModel model)
{
    const auto resources = resourceFolder();
    return {resources / "engine" / "whisper-cli", resources / "models" / std::string(filename(model))};
}

bool LocalEngine::isAvailable(LocalModel model)
{
    const auto [engine, modelPath] = bundledPaths(model);
    std::error_code error;
    return isExecutableFile(engine) && fs::exists(modelPath, error);
}

std::vector<std::string> LocalEngine::recognitionArguments(const fs::path& model, const fs::path& audio,
                                                           const std::string& language, const fs::path& resultBase,
                                                           std::string_view vocabulary)
{
    std::vector<std::string> arguments{"-m",   model.string(), "-f",  audio.string(), "-l",  language,
                                       "-otxt", "-oj",         "-of", resultBase.string(), "-np", "-sns",
                                       "-t",   "6",            "-bs", "1",            "-bo", "1"};
    if (!vocabulary.empty()) {
        arguments.emplace_back("--prompt");
        arguments.emplace_back(prefixGraphemes(vocabulary, 600));
    }
    return arguments;
}

LocalResult<Recognition> LocalEngine::transcribe(const fs::path& givenAudio, const fs::path& givenEngine,
                                                 const fs::path& givenModel, const std::string& language,
                                                 std::string_view vocabulary)
{
    // The children run inside the work folder: relative paths would not reach.
    std::error_code ignored;
    const auto audio = fs::absolute(givenAudio, ignored);
    const auto engine = fs::absolute(givenEngine, ignored);
    const auto model = fs::absolute(givenModel, ignored);
    if (!isExecutableFile(engine))
        return LocalError::message("Moteur Whisper absent. Reconstruisez l’application avec scripts/build_app.py.");
    std::error_code error;
    if (!fs::exists(model, error))
        return LocalError::message(
            "Modèle local absent. Exécutez scripts/download_model.sh puis reconstruisez l’application.");

    fs::path workspace;
    {
        std::lock_guard guard(lock_);
        if (cancelled_)
            return LocalError::cancellation();
        auto folder = createPrivateFolder(temporaryRoot(settings_.temporaryFolder), "morvane-");
        if (!folder)
            return folder.error();
        workspace = *folder;
        workspace_ = workspace;
    }
    auto result = transcribeIn(workspace, audio, engine, model, language, vocabulary);
    removeTree(workspace);
    {
        std::lock_guard guard(lock_);
        if (workspace_ == workspace)
            workspace_.reset();
    }
    return result;
}

LocalResult<Recognition> LocalEngine::transcribeIn(const fs::path& workspace, const fs::path& audio,
                                                   const fs::path& engine, const fs::path& model,
                                                   const std::string& language, std::string_view vocabulary)
{
    const auto start = Clock::now();
    const auto converted = workspace / "audio.wav";
    auto conversion = run(settings_.converter,
                          {"-nostdin", "-y", "-i", audio.string(), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                           "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "wav", converted.string()},
                          workspace, convertedAudioLimit);
    if (!conversion) {
        std::error_code sizeError;
        const auto written = fs::file_size(converted, sizeError);
        if (!conversion.error().isCancellation() && !sizeError && written >= convertedAudioLimit)
            return LocalError::message(tooLong);
        return conversion.error();
    }

    auto opened = openAudio(converted);
    if (!opened)
        return opened.error();
    const double duration = opened->duration();
    if (!(duration >= minimumDuration && duration <= maximumDuration))
        return LocalError::message(tooLong);
    auto measured = measureAudio(converted);
    if (!measured)
        return measured.error();
    if (measured->framesRead == 0 || !(measured->rms > silenceThreshold))
        return LocalError::message("Aucune voix détectée : l’audio est silencieux ou trop faible.");

    const auto resultBase = workspace / "result";
    auto recognition =
        run(engine, recognitionArguments(model, converted, language, resultBase, vocabulary), workspace, toolFileLimit);
    if (!recognition)
        return recognition.error();

    auto textPath = resultBase;
    textPath += ".txt";
    // The tool exits 0 without writing its outputs on some errors: report it
    // as the engine failure it is, with its own words.
    std::error_code missing;
    if (!fs::exists(textPath, missing) && !missing)
        return engineFailure(0, *recognition);
    auto textBytes = readCapped(textPath, maximumToolOutputBytes, "lire la transcription", outputTooLarge);
    if (!textBytes)
        return textBytes.error();
    const auto text = std::string(trimmed(repairedUtf8(*textBytes)));
    textBytes->clear();
    textBytes->shrink_to_fit();
    if (text.empty())
        return LocalError::message("Aucun texte reconnu. Rapprochez-vous du micro puis réessayez.");

    Recognition result;
    result.text = text;
    result.audioDuration = duration;
    auto jsonPath = resultBase;
    jsonPath += ".json";
    // Missing or unreadable, the JSON output only costs the segments; too
    // large, it is refused like the text.
    std::error_code sizeError;
    const auto jsonSize = fs::file_size(jsonPath, sizeError);
    if (!sizeError && jsonSize > maximumToolOutputBytes)
        return LocalError::message(outputTooLarge);
    if (auto jsonBytes = readCapped(jsonPath, maximumToolOutputBytes, "lire les segments", outputTooLarge)) {
        if (auto segments = readSegments(*jsonBytes, duration))
            result.segments = std::move(segments.value());
    }
    result.elapsed = secondsSince(start);
    return result;
}

Expected<std::vector<RecognitionSegment>> LocalEngine::readSegments(std::string_view json, double duration)
{
    auto payload = decodeTranscriptionPayload(json);
    if (!payload)
        return payload.error();
    std::vector<RecognitionSegment> segments;
    for (const auto& item : *payload) {
        auto text = std::string(trimmed(item.text));
        const double from = item.from;
        const double to = item.to;
        if (text.empty() || duration <= 0 || !std::isfinite(from) || !std::isfinite(to) || from < 0 || to < from
            || from / 1000 > duration + 0.5)
            continue;
        const double start = std::max(0.0, std::min(from / 1000, std::max(0.0, duration - 0.01)));
        const double end = std::max(std::min(to / 1000, duration), std::min(start + 0.01, duration));
        segments.push_back({start, end, std::move(text)});
    }
    return segments;
}

LocalResult<fs::path> LocalEngine::run(const fs::path& executable, const std::vector<std::string>& arguments,
                                       const fs::path& folder, std::uint64_t fileLimit)
{
    const auto log = folder / (Uuid::random().text() + ".log");
    auto logFd = createPrivateFile(log);
    if (!logFd)
        return logFd.error();
    const UniqueFd logFile(*logFd);

    SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = childEnvironment(executable);
    options.workingDirectory = folder;
    options.standardOutput = logFile.get();
    options.standardError = logFile.get();
    options.maximumFileBytes = fileLimit;

    std::shared_ptr<ChildProcess> child;
    {
        std::lock_guard guard(lock_);
        if (cancelled_)
            return LocalError::cancellation();
        auto spawned = ChildProcess::spawn(options);
        if (!spawned)
            return spawned.error();
        child = std::make_shared<ChildProcess>(std::move(spawned.value()));
        process_ = child;
    }

    const auto deadline = Clock::now() + settings_.timeout;
    bool cancelledSeen = false;
    bool stoppedEarly = false;
    while (child->running()) {
        {
            std::lock_guard guard(lock_);
            cancelledSeen = cancelled_;
        }
        if (cancelledSeen || Clock::now() >= deadline) {
            stoppedEarly = true;
            break;
        }
        std::this_thread::sleep_for(settings_.pollInterval);
    }
    if (stoppedEarly) {
        child->stop(settings_.stopGrace);
        std::lock_guard guard(lock_);
        if (process_ == child)
            process_.reset();
        if (cancelledSeen)
            return LocalError::cancellation();
        return LocalError::message("Le traitement a dépassé 15 minutes. Essayez un extrait plus court.");
    }
    const auto status = child->wait();
    {
        std::lock_guard guard(lock_);
        if (process_ == child)
            process_.reset();
        if (cancelled_)
            return LocalError::cancellation();
    }
    if (status.code != 0 || status.signaled)
        return engineFailure(status.code, log);
    return log;
}

void LocalEngine::cancel()
{
    std::shared_ptr<ChildProcess> child;
    std::optional<fs::path> workspace;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        child = process_;
        workspace = workspace_;
    }
    if (child)
        child->stop(settings_.stopGrace);
    if (workspace)
        removeTree(*workspace);
}

} // namespace morvane
