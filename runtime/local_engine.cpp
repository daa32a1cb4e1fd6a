/*
 * Runs one transcription as a chain of child processes inside a private work folder. The prober
 * may refuse an overlong recording from its headers. The converter then writes a 16 kHz mono WAV,
 * which is checked for length and loudness before the speech tool runs and its text and JSON
 * outputs are read back. Every child goes through launch and await, which record it in process_
 * under lock_, so that cancel on another thread can stop it and remove workspace_. Once cancelled_
 * is set, openWorkspace and launch refuse, and await reports the cancellation even for a child
 * that exited on its own.
 */
#include "local_engine.h"

#include "audio_file.h"
#include "engine_formats.h"
#include "file_errors.h"
#include "private_files.h"
#include "unicode_text.h"
#include "unique_fd.h"
#include "usable_cores.h"
#include "uuid.h"

#include <charconv>
#include <cmath>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace morvane {

namespace {

// Converted audio whose measured RMS is not above this is refused as silent; the negated
// comparison in transcribeIn also refuses a NaN level.
constexpr double silenceThreshold = 0.00035;
// A container's length can run a few hundredths of a second past the decoded
// sound (encoder padding): the early refusal leaves that much to the exact
// check after conversion.
constexpr double probeTolerance = 1.0;
// Shared by checkLength, by a converter stopped at its file limit and by the exact check after
// conversion, so all three refusals read the same.
const char* const lengthRefusal = "Choisissez un audio de 0,3 seconde à 2 heures.";
// What the converter may write: two hours of 16 kHz mono 16-bit audio are
// 230.4 MB. A longer recording stops the converter at this limit, and is
// refused for its length.
constexpr std::uint64_t convertedAudioLimit = std::uint64_t{256} << 20;
// Given to readCapped for both the text and the JSON outputs, and returned directly when the
// JSON's size alone is over maximumToolOutputBytes.
const char* const outputTooLarge =
    "Le moteur de transcription a produit plus de 64 Mio de texte : sa sortie est refusée.";

// Uses the steady clock, so a change of wall time during a run does not distort
// Recognition::elapsed.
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
        // Every inherited GGML_BACKEND_PATH entry is dropped whatever its value, so the converter
        // and the prober never receive one.
        if (!entry.starts_with("GGML_BACKEND_PATH="))
            environment.push_back(std::move(entry));
    }
    const auto backend = executable.parent_path() / "libggml-metal.so";
    std::error_code error;
    // Only an executable named whisper-cli gets it back, and only when libggml-metal.so exists in
    // its folder; an error from exists counts as absent.
    if (executable.filename() == "whisper-cli" && fs::exists(backend, error))
        environment.push_back("GGML_BACKEND_PATH=" + backend.string());
    return environment;
}

} // namespace

// Any value other than small maps to the turbo strings, here and in filename and title.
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

// Reads only the last logTailBytes of the log, decoding lossily, then keeps its last 900 graphemes
// for the message.
LocalError engineFailure(int status, const fs::path& log)
{
    const auto text = readTailLossy(log, logTailBytes);
    return LocalError::message("Le moteur local a échoué (" + std::to_string(status) + "). "
                               + std::string(suffixGraphemes(text, 900)));
}

LocalError conversionFailure(std::string_view audioName)
{
    return LocalError::message("Impossible de convertir « " + std::string(audioName)
                               + " » : le fichier est endommagé ou son format n’est pas reconnu.");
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

// A filesystem error while checking the model counts as the model being absent.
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
    // -otxt and -oj with -of resultBase make the tool write resultBase.txt and resultBase.json,
    // the two files transcribeIn reads back; the thread count is usableCores().
    std::vector<std::string> arguments{"-m",   model.string(), "-f",  audio.string(), "-l",  language,
                                       "-otxt", "-oj",         "-of", resultBase.string(), "-np", "-sns",
                                       "-t",   std::to_string(usableCores()), "-bs", "1", "-bo", "1"};
    // The vocabulary becomes the tool's prompt, cut to its first 600 graphemes; nothing is added
    // when it is empty.
    if (!vocabulary.empty()) {
        arguments.emplace_back("--prompt");
        arguments.emplace_back(prefixGraphemes(vocabulary, 600));
    }
    return arguments;
}

std::vector<std::string> LocalEngine::conversionArguments(const fs::path& audio, const fs::path& converted)
{
    // -nostdin keeps the converter off the terminal, -y lets it overwrite the target, and
    // -map_metadata -1 drops the recording's tags from the copy.
    return {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", audio.string(), "-ar", "16000", "-ac", "1",
            "-c:a", "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "wav", converted.string()};
}

LocalResult<fs::path> LocalEngine::openWorkspace()
{
    // cancelled_ is checked and workspace_ recorded under one lock: a cancel either comes first
    // and is refused here, or comes later and sees the folder to remove.
    std::lock_guard guard(lock_);
    if (cancelled_)
        return LocalError::cancellation();
    auto folder = createPrivateFolder(temporaryRoot(settings_.temporaryFolder), "morvane-");
    if (!folder)
        return folder.error();
    workspace_ = *folder;
    return *folder;
}

void LocalEngine::closeWorkspace(const fs::path& workspace)
{
    // Removed before the lock is taken; workspace_ is cleared only while it still names this
    // folder, which cancel may already have deleted.
    removeTree(workspace);
    std::lock_guard guard(lock_);
    if (workspace_ == workspace)
        workspace_.reset();
}

LocalResult<Recognition> LocalEngine::transcribe(const fs::path& givenAudio, const fs::path& givenEngine,
                                                 const fs::path& givenModel, const std::string& language,
                                                 std::string_view vocabulary, std::string_view audioName)
{
    // The children run inside the work folder: relative paths would not reach.
    std::error_code ignored;
    const auto audio = fs::absolute(givenAudio, ignored);
    const auto engine = fs::absolute(givenEngine, ignored);
    const auto model = fs::absolute(givenModel, ignored);
    // The engine is checked before the model, and both before any folder is created, so a missing
    // tool leaves nothing behind.
    if (!isExecutableFile(engine))
        return LocalError::message("Moteur Whisper absent. Reconstruisez l’application avec scripts/build_app.py.");
    std::error_code error;
    if (!fs::exists(model, error))
        return LocalError::message(
            "Modèle local absent. Exécutez scripts/download_model.sh puis reconstruisez l’application.");

    auto workspace = openWorkspace();
    if (!workspace)
        return workspace.error();
    // An empty audioName falls back to the file name, e.g. "/tmp/rec.m4a" is named "rec.m4a" in
    // messages.
    const auto name = audioName.empty() ? audio.filename().string() : std::string(audioName);
    auto result = transcribeIn(*workspace, audio, engine, model, language, vocabulary, name);
    closeWorkspace(*workspace);
    return result;
}

LocalResult<std::optional<double>> LocalEngine::probeDuration(const fs::path& givenAudio)
{
    std::error_code error;
    const auto audio = fs::absolute(givenAudio, error);
    // A pipe or a device could keep the prober waiting for data.
    if (error || !fs::is_regular_file(audio, error))
        return std::optional<double>();
    auto workspace = openWorkspace();
    // Only the cancellation propagates; failing to create the folder, like any other failure, just
    // leaves the length unknown.
    if (!workspace) {
        if (workspace.error().isCancellation())
            return workspace.error();
        return std::optional<double>();
    }
    auto result = probeIn(*workspace, audio);
    closeWorkspace(*workspace);
    return result;
}

LocalResult<std::optional<double>> LocalEngine::probeIn(const fs::path& workspace, const fs::path& audio)
{
    const auto answerPath = workspace / "duration.txt";
    const auto logPath = workspace / "probe.log";
    // Both files are created before either result is checked, so each UniqueFd owns whatever did
    // open and a failure of one still closes the other.
    auto answerFd = createPrivateFile(answerPath);
    auto logFd = createPrivateFile(logPath);
    const UniqueFd answerFile(answerFd ? *answerFd : -1);
    const UniqueFd logFile(logFd ? *logFd : -1);
    if (!answerFd || !logFd)
        return std::optional<double>();

    SpawnOptions options;
    options.executable = settings_.prober;
    // Warnings stay on: the one saying the length is only estimated from the
    // bit rate (a variable-rate MP3 without its index) must be seen.
    options.arguments = {"-hide_banner", "-loglevel", "warning", "-show_entries", "format=duration",
                         "-of", "default=noprint_wrappers=1:nokey=1", audio.string()};
    options.environment = childEnvironment(settings_.prober);
    options.workingDirectory = workspace;
    options.standardOutput = answerFile.get();
    options.standardError = logFile.get();
    options.maximumFileBytes = toolFileLimit;
    auto child = launch(options);
    if (!child) {
        if (child.error().isCancellation())
            return child.error();
        return std::optional<double>();
    }
    // An empty result here is the probe time-out; it and any abnormal exit both leave the length
    // unknown.
    auto ended = await(*child, settings_.probeTimeout);
    if (!ended)
        return ended.error();
    if (!*ended || (*ended)->signaled || (*ended)->code != 0)
        return std::optional<double>();
    // Only the tail of the log is searched for the bit-rate warning.
    if (readTailLossy(logPath, logTailBytes).find("Estimating duration from bitrate") != std::string::npos)
        return std::optional<double>();
    // A length is a few bytes: anything longer is no answer.
    auto answerBytes = readCapped(answerPath, 256, "lire la durée", "");
    if (!answerBytes)
        return std::optional<double>();
    // The trimmed answer must parse whole as a finite, positive number: "12.48\n" gives 12.48,
    // while "N/A", "12.48 s" or "nan" give nothing.
    const auto answer = std::string(trimmed(*answerBytes));
    double seconds = 0;
    const auto [end, status] = std::from_chars(answer.data(), answer.data() + answer.size(), seconds);
    if (answer.empty() || status != std::errc() || end != answer.data() + answer.size() || !std::isfinite(seconds)
        || seconds <= 0)
        return std::optional<double>();
    return std::optional<double>(seconds);
}

LocalStatus LocalEngine::checkLength(const fs::path& audio)
{
    auto probed = probeDuration(audio);
    if (!probed)
        return probed.error();
    // The tolerance defers borderline lengths: a probed 7200.8 s passes here and meets the exact
    // check later, while 7201.5 s is refused at once.
    if (*probed && **probed > maximumDuration + probeTolerance)
        return LocalError::message(lengthRefusal);
    return {};
}

LocalResult<Recognition> LocalEngine::transcribeIn(const fs::path& workspace, const fs::path& audio,
                                                   const fs::path& engine, const fs::path& model,
                                                   const std::string& language, std::string_view vocabulary,
                                                   std::string_view audioName)
{
    // Taken before conversion, so elapsed covers conversion, measurement and recognition.
    const auto start = Clock::now();
    const auto converted = workspace / "audio.wav";
    // The converter may write no file larger than convertedAudioLimit, so its output stops at that
    // size.
    auto conversion = run(settings_.converter, conversionArguments(audio, converted), workspace, convertedAudioLimit);
    if (!conversion)
        return conversion.error();
    if (conversion->status.code != 0 || conversion->status.signaled) {
        // Stopped at its file limit: the recording is longer than two hours.
        std::error_code sizeError;
        const auto written = fs::file_size(converted, sizeError);
        if (!sizeError && written >= convertedAudioLimit)
            return LocalError::message(lengthRefusal);
        // The converter's own words name the private copy, in English: the
        // user gets a sentence about the file they chose.
        return conversionFailure(audioName);
    }

    auto opened = openAudio(converted);
    if (!opened)
        return opened.error();
    const double duration = opened->duration();
    // Both bounds are accepted and the negated test also refuses NaN: 0.3 and 7200.0 pass, 0.29
    // fails.
    if (!(duration >= minimumDuration && duration <= maximumDuration))
        return LocalError::message(lengthRefusal);
    auto measured = measureAudio(converted);
    if (!measured)
        return measured.error();
    // An empty file, with no frames, is refused as silence before the speech tool is ever run.
    if (measured->framesRead == 0 || !(measured->rms > silenceThreshold))
        return LocalError::message("Aucune voix détectée : l’audio est silencieux ou trop faible.");

    const auto resultBase = workspace / "result";
    auto recognition =
        run(engine, recognitionArguments(model, converted, language, resultBase, vocabulary), workspace, toolFileLimit);
    if (!recognition)
        return recognition.error();
    if (recognition->status.code != 0 || recognition->status.signaled)
        return engineFailure(recognition->status.code, recognition->log);

    auto textPath = resultBase;
    textPath += ".txt";
    // The tool exits 0 without writing its outputs on some errors: report it
    // as the engine failure it is, with its own words.
    std::error_code missing;
    // Only a definite absence counts here; if exists itself fails, readCapped below reports the
    // problem instead.
    if (!fs::exists(textPath, missing) && !missing)
        return engineFailure(0, recognition->log);
    auto textBytes = readCapped(textPath, maximumToolOutputBytes, "lire la transcription", outputTooLarge);
    if (!textBytes)
        return textBytes.error();
    // Invalid UTF-8 is repaired before trimming; the raw bytes, up to maximumToolOutputBytes, are
    // released at once.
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
    // The size is checked first so an oversized JSON refuses the whole result, whereas any other
    // read failure silently leaves the segments empty.
    const auto jsonSize = fs::file_size(jsonPath, sizeError);
    if (!sizeError && jsonSize > maximumToolOutputBytes)
        return LocalError::message(outputTooLarge);
    if (auto jsonBytes = readCapped(jsonPath, maximumToolOutputBytes, "lire les segments", outputTooLarge)) {
        // A payload that does not decode costs only the segments; the text is still returned.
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
        // Times arrive in milliseconds; an item is dropped for empty text, a non-finite, negative
        // or reversed span, or a start more than 0.5 s past the audio's end.
        if (text.empty() || duration <= 0 || !std::isfinite(from) || !std::isfinite(to) || from < 0 || to < from
            || from / 1000 > duration + 0.5)
            continue;
        // With a 10 s duration, from 9995 and to 10400 give start min(9.995, 9.99) = 9.99 and end
        // max(10, 10) = 10. From = to = 3000 gives 3 to 3.01, so a kept segment spans at least
        // 0.01 s unless the duration cuts it.
        const double start = std::max(0.0, std::min(from / 1000, std::max(0.0, duration - 0.01)));
        const double end = std::max(std::min(to / 1000, duration), std::min(start + 0.01, duration));
        segments.push_back({start, end, std::move(text)});
    }
    return segments;
}

LocalResult<LocalEngine::Run> LocalEngine::run(const fs::path& executable, const std::vector<std::string>& arguments,
                                               const fs::path& folder, std::uint64_t fileLimit)
{
    // A random log name keeps the several runs sharing one folder from writing into the same log.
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
    // Output and errors go to one file, so engineFailure can quote the tool's own messages.
    options.standardOutput = logFile.get();
    options.standardError = logFile.get();
    options.maximumFileBytes = fileLimit;

    auto child = launch(options);
    if (!child)
        return child.error();
    auto ended = await(*child, settings_.timeout);
    if (!ended)
        return ended.error();
    // An empty result from await is the time-out; any exit, even a failing one, is returned for
    // the caller to judge.
    if (!*ended)
        return LocalError::message("Le traitement a dépassé 15 minutes. Essayez un extrait plus court.");
    return Run{**ended, log};
}

LocalResult<std::shared_ptr<ChildProcess>> LocalEngine::launch(const SpawnOptions& options)
{
    std::lock_guard guard(lock_);
    if (cancelled_)
        return LocalError::cancellation();
    // Spawning under lock_ leaves no gap between the cancellation check and process_ being set, so
    // cancel always sees a child started here.
    auto spawned = ChildProcess::spawn(options);
    if (!spawned)
        return spawned.error();
    // Shared, so cancel can hold and stop the child while await is still polling it.
    auto child = std::make_shared<ChildProcess>(std::move(spawned.value()));
    process_ = child;
    return child;
}

LocalResult<std::optional<ExitStatus>> LocalEngine::await(const std::shared_ptr<ChildProcess>& child,
                                                          std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    bool cancelledSeen = false;
    bool stoppedEarly = false;
    // running does not reap; each pass reads cancelled_ under the lock and then sleeps
    // pollInterval, so a cancellation or the deadline is noticed within about one interval.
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
        // Terminates the group, waits stopGrace, kills what is left and reaps, so nothing of the
        // run survives.
        child->stop(settings_.stopGrace);
        std::lock_guard guard(lock_);
        // Cleared only while it is still this child; a later launch may already have replaced it.
        if (process_ == child)
            process_.reset();
        if (cancelledSeen)
            return LocalError::cancellation();
        return std::optional<ExitStatus>();
    }
    const auto status = child->wait();
    std::lock_guard guard(lock_);
    if (process_ == child)
        process_.reset();
    // A child that exited on its own is still reported as cancelled when cancel came meanwhile, so
    // the caller never goes on with a cancelled job.
    if (cancelled_)
        return LocalError::cancellation();
    return std::optional<ExitStatus>(status);
}

void LocalEngine::cancel()
{
    std::shared_ptr<ChildProcess> child;
    std::optional<fs::path> workspace;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        // Copied under the lock and used outside it, so await and launch are not blocked during
        // the stop grace period.
        child = process_;
        workspace = workspace_;
    }
    if (child)
        child->stop(settings_.stopGrace);
    // Removed only after the child is stopped, so nothing keeps writing into the folder as it
    // goes.
    if (workspace)
        removeTree(*workspace);
}

} // namespace morvane
