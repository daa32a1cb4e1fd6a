/*
 * Drives LocalEngine::transcribe end to end against two fake children, a converter named ffmpeg
 * and a speech tool named whisper-cli. Their shell scripts copy prepared files from the test
 * folder ($T) to the paths in their arguments, and they record their working folder, file modes,
 * arguments, environment and pids. SetUp prepares a one-second 16 kHz converted WAV, a model file
 * and the tool's text and JSON outputs. Each parameterised suite then changes one script, file or
 * setting to reach one stage: argument lists, environment, missing files, length and silence
 * checks, child failures, output caps, time-outs and cancellation. Most tests also require the
 * private work folder under the temporary folder to be gone afterwards, and the last suites call
 * the static LocalEngine::readSegments directly on JSON text.
 */
#include "local_engine.h"
#include "usable_cores.h"

#include "runtime_support.h"
#include "uuid.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvane {
namespace {

using namespace runtimetest;
using namespace std::chrono_literals;

// The converter: writes the prepared WAV at its last argument (the output).
const char* const copyConverted = "printf '%s\\n' \"$PWD\" > \"$T/converter.pwd\"\n"
                                  "stat -c %a \"$PWD\" \"$PWD\"/*.log > \"$T/converter.modes\"\n"
                                  "for last; do :; done\n"
                                  "cp --sparse=always \"$T/converted.wav\" \"$last\"";

// The speech tool: writes the prepared outputs, when there are some, at the
// base path that follows "-of".
const char* const writeOutputs = "printf '%s\\n' \"$PWD\" > \"$T/tool.pwd\"\n"
                                 "stat -c %a \"$PWD\" \"$PWD\"/*.log > \"$T/tool.modes\"\n"
                                 "[ -e \"$T/text.out\" ] && cp \"$T/text.out\" \"${10}.txt\"\n"
                                 "[ -e \"$T/json.out\" ] && cp \"$T/json.out\" \"${10}.json\"\n"
                                 "exit 0";

// Runs until killed, even when asked to terminate; says when it has started.
const char* const stubborn = "trap '' TERM; echo > \"$T/started\"; exec sleep 1000";

// One refusal covers audio too short and too long, whether it is found in the converted WAV or
// because the converter was stopped by the size limit.
const std::string duration = "Choisissez un audio de 0,3 seconde à 2 heures.";
// The refusal for converted audio whose level stays under the silence threshold.
const std::string silent = "Aucune voix détectée : l’audio est silencieux ou trop faible.";

// Sizes are compared with ASSERT first, so the loop never indexes past the shorter vector.
// EXPECT_DOUBLE_EQ tolerates the last-bit rounding of millisecond divisions such as 400 / 1000.
void expectSegments(const std::vector<RecognitionSegment>& actual, const std::vector<RecognitionSegment>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(actual[i].start, expected[i].start);
        EXPECT_DOUBLE_EQ(actual[i].end, expected[i].end);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Fixed content, so the test can check after a run that the original recording was left
        // unchanged.
        writeBytes(input, "les octets de l’enregistrement d’origine");
        // 16000 frames make one second at the 16 kHz the converter is asked for; copyConverted
        // copies this file to its output path.
        writeWav(folder / "converted.wav", 16000, 0.5);
        fs::create_directories(model.parent_path());
        // The model only has to exist; no fake reads it.
        writeBytes(model, "ggml");
        fs::create_directories(temporary);
        // writeOutputs copies each of these files, when it exists, to the "-of" base path with
        // .txt or .json appended.
        writeBytes(folder / "text.out", " Bonjour à tous.\n");
        writeBytes(folder / "json.out",
                   R"({"transcription":[{"offsets":{"from":0,"to":800},"text":" Bonjour à tous."}]})");
    }

    EngineSettings settings() const
    {
        // Only the converter is set here; the speech tool's path is passed to each transcribe
        // call.
        EngineSettings s;
        s.converter = converter.path();
        s.temporaryFolder = temporary;
        return s;
    }

    LocalResult<Recognition> transcribe(LocalEngine& engine, std::string_view vocabulary = "",
                                        const std::string& language = "fr")
    {
        return engine.transcribe(input, tool.path(), model, language, vocabulary);
    }

    // A fresh engine per call, so no cancellation carries over; tests that cancel keep their own
    // engine and use the overload above.
    LocalResult<Recognition> transcribe(std::string_view vocabulary = "", const std::string& language = "fr")
    {
        LocalEngine engine(settings());
        return transcribe(engine, vocabulary, language);
    }

    // The work folder the converter was given, from its output argument.
    fs::path workspace() const
    {
        const auto arguments = converter.arguments();
        // The converter's last argument is its output inside the work folder. An empty path comes
        // back when it recorded no arguments, as when it never ran.
        return arguments && !arguments->empty() ? fs::path(arguments->back()).parent_path() : fs::path();
    }

    // Declared first: every path and fake tool below is built from it, in declaration order.
    TempFolder folder;
    const fs::path input = folder / "entretien.m4a";
    const fs::path model = folder / "models" / "ggml-large-v3-turbo-q5_0.bin";
    const fs::path temporary = folder / "tmp";
    // The two fakes sit in different folders, bin and engine; the environment test instead puts
    // both in one folder.
    const FakeTool converter{folder / "bin", "ffmpeg", folder.path(), copyConverted};
    const FakeTool tool{folder / "engine", "whisper-cli", folder.path(), writeOutputs};
};

// Both children run inside one private folder, named after a UUID, under the temporary folder, and
// it is gone once transcribe returns.
TEST_F(EngineTest, WorksInAPrivateFolderRemovedAfterwards)
{
    const auto original = readBytes(input);
    const auto result = transcribe();
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->text, "Bonjour à tous.");
    // 16000 frames at 16 kHz give 1.0 s; the segment's 0..800 ms become 0.0..0.8 s, with the
    // leading space trimmed.
    EXPECT_EQ(result->audioDuration, 1.0);
    EXPECT_GE(result->elapsed, 0.0);
    expectSegments(result->segments, {{0.0, 0.8, "Bonjour à tous."}});

    const auto work = workspace();
    EXPECT_EQ(work.parent_path(), temporary);
    const auto name = work.filename().string();
    // The name is "morvane-" followed by a UUID; substr(8) drops those eight prefix characters.
    ASSERT_TRUE(name.starts_with("morvane-")) << name;
    const auto id = Uuid::parse(name.substr(8));
    ASSERT_TRUE(id) << name;
    // Printing the parsed UUID again must give back the same text, so the folder name is already
    // in the form text() writes.
    EXPECT_EQ(id->text(), name.substr(8));  // canonical upper-case form

    // Both children ran inside it; it was private, and so was each log.
    EXPECT_EQ(readBytes(folder / "converter.pwd"), work.string() + "\n");
    EXPECT_EQ(readBytes(folder / "tool.pwd"), work.string() + "\n");
    // Mode 700 for the folder and 600 for each log: one log is present while the converter runs,
    // and two while the speech tool runs.
    EXPECT_EQ(readBytes(folder / "converter.modes"), "700\n600\n");
    EXPECT_EQ(readBytes(folder / "tool.modes"), "700\n600\n600\n");

    EXPECT_TRUE(workFolders(temporary).empty());
    // The original recording is read but never written.
    EXPECT_EQ(readBytes(input), original);
}

// The language and vocabulary given to transcribe, and the prompt expected from them.
struct ArgumentCase {
    std::string name;
    std::string language;
    std::string vocabulary;
    // What follows "--prompt"; no "--prompt" when empty.
    std::string hint;
};

void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class EngineArguments : public EngineTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(EngineArguments, AreExactlyTheDocumentedOnes)
{
    const auto& c = GetParam();
    const auto result = transcribe(c.vocabulary, c.language);
    ASSERT_TRUE(result) << outcome(result);
    const auto work = workspace();
    const auto audio = (work / "audio.wav").string();

    // The converter is asked for 16 kHz mono 16-bit PCM WAV without metadata, written to audio.wav
    // in the work folder.
    EXPECT_EQ(converter.arguments(),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", input.string(),
                                        "-ar", "16000", "-ac", "1", "-c:a",
                                        "pcm_s16le", "-fflags", "+bitexact", "-map_metadata", "-1", "-f", "wav",
                                        audio}));
    // The base path result is the tenth argument, which is why writeOutputs uses "${10}": -m,
    // model, -f, audio, -l, language, -otxt, -oj, -of, result. The thread count follows
    // usableCores().
    std::vector<std::string> expected{"-m",  model.string(), "-f",  audio, "-l",  c.language,
                                      "-otxt", "-oj",        "-of", (work / "result").string(),
                                      "-np", "-sns",         "-t",  std::to_string(usableCores()), "-bs", "1",
                                      "-bo", "1"};
    // The prompt comes last, and only when there is a vocabulary.
    if (!c.hint.empty()) {
        expected.push_back("--prompt");
        expected.push_back(c.hint);
    }
    EXPECT_EQ(tool.arguments(), expected);
}

// The thousand-character vocabulary is expected as mixedText(600), so the prompt is limited to 600
// characters.
INSTANTIATE_TEST_SUITE_P(
    Vocabularies, EngineArguments,
    ::testing::Values(ArgumentCase{"NoVocabulary", "fr", "", ""},
                      ArgumentCase{"ShortVocabulary", "auto", "Mirelande, Morvane, onboarding",
                                   "Mirelande, Morvane, onboarding"},
                      ArgumentCase{"SixHundredCharacters", "en", mixedText(600), mixedText(600)},
                      // Characters, not bytes: the 600 characters are about 1500 bytes.
                      ArgumentCase{"ThousandCharacters", "fr", mixedText(1000), mixedText(600)}),
    [](const auto& instance) { return instance.param.name; });

// toolName is the speech tool's file name. backendBeside creates the backend library next to it,
// and expectBackend says whether the tool's environment should name that library.
struct EnvironmentCase {
    const char* name;
    const char* toolName;
    bool backendBeside;
    bool expectBackend;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

class EngineEnvironment : public EngineTest, public ::testing::WithParamInterface<EnvironmentCase> {};

TEST_P(EngineEnvironment, IsOursWithoutBackendPathUnlessTheSpeechToolHasOne)
{
    const auto& c = GetParam();
    // The parent's own GGML_BACKEND_PATH must not reach either child with its value.
    const ScopedVariable inherited("GGML_BACKEND_PATH", "/parent/libggml-metal.so");
    // A non-ASCII value shows the rest of the environment is handed on unchanged.
    const ScopedVariable mark("MORVANE_TEST_MARK", "héritée");
    // The converter sits beside the speech tool and its backend library.
    const auto tools = folder / "tools";
    const FakeTool sameFolderConverter(tools, "ffmpeg", folder.path(), copyConverted);
    const FakeTool speech(tools, c.toolName, folder.path(), writeOutputs);
    const auto backend = tools / "libggml-metal.so";
    if (c.backendBeside)
        writeBytes(backend, "");

    auto s = settings();
    s.converter = sameFolderConverter.path();
    LocalEngine engine(s);
    const auto result = engine.transcribe(input, speech.path(), model, "fr", "");
    ASSERT_TRUE(result) << outcome(result);

    // The expected environment is the parent's without GGML_BACKEND_PATH; the converter gets
    // exactly that.
    std::set<std::string> parent;
    for (const auto& entry : currentEnvironment()) {
        if (!entry.starts_with("GGML_BACKEND_PATH="))
            parent.insert(entry);
    }
    ASSERT_TRUE(parent.contains("MORVANE_TEST_MARK=héritée"));
    EXPECT_EQ(sameFolderConverter.environment(), parent);
    auto expected = parent;
    // The speech tool gets GGML_BACKEND_PATH only when the case expects it, and then it points at
    // the library beside the tool.
    if (c.expectBackend)
        expected.insert("GGML_BACKEND_PATH=" + backend.string());
    EXPECT_EQ(speech.environment(), expected);
}

// Only the exact name whisper-cli with the library beside it gets the variable: a longer name or a
// prefix of that name does not.
INSTANTIATE_TEST_SUITE_P(Tools, EngineEnvironment,
                         ::testing::Values(EnvironmentCase{"WithoutBackend", "whisper-cli", false, false},
                                           EnvironmentCase{"WithBackend", "whisper-cli", true, true},
                                           EnvironmentCase{"OtherNameWithBackend", "whisper-cli-old", true, false},
                                           EnvironmentCase{"PrefixOfTheName", "whisper", true, false}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// How the engine or model path is set up; the model cases use only present and missing.
enum class Presence { present, missing, notExecutable, folder };

struct MissingCase {
    const char* name;
    Presence engine;
    Presence model;
    const char* message;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class EngineMissingFiles : public EngineTest, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(EngineMissingFiles, AreNamedBeforeAnythingRuns)
{
    const auto& c = GetParam();
    fs::path engine = tool.path();
    if (c.engine == Presence::missing)
        engine = folder / "engine" / "absent";
    else if (c.engine == Presence::folder)
        engine = folder / "engine";
    else if (c.engine == Presence::notExecutable) {
        // A script with read and write rights but no execute right.
        engine = folder / "engine" / "whisper-plain";
        writeBytes(engine, "#!/bin/sh\nexit 0\n");
        fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
    }
    // Only missing changes the model path; any other value keeps the prepared model.
    fs::path modelPath = c.model == Presence::missing ? folder / "models" / "absent.bin" : model;

    LocalEngine localEngine(settings());
    const auto result = localEngine.transcribe(input, engine, modelPath, "fr", "");
    EXPECT_EQ(outcome(result), c.message);
    // Both files are checked before anything runs: the converter never starts and no work folder
    // is left.
    EXPECT_FALSE(converter.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

const char* const noEngine = "Moteur Whisper absent. Reconstruisez l’application avec scripts/build_app.py.";
const char* const noModel =
    "Modèle local absent. Exécutez scripts/download_model.sh puis reconstruisez l’application.";

// When both are missing, the engine's message is the one given, so the engine is checked first.
INSTANTIATE_TEST_SUITE_P(
    Files, EngineMissingFiles,
    ::testing::Values(MissingCase{"NoEngine", Presence::missing, Presence::present, noEngine},
                      MissingCase{"EngineNotExecutable", Presence::notExecutable, Presence::present, noEngine},
                      MissingCase{"EngineIsAFolder", Presence::folder, Presence::present, noEngine},
                      MissingCase{"NoModel", Presence::present, Presence::missing, noModel},
                      MissingCase{"NeitherComesEngineFirst", Presence::missing, Presence::missing, noEngine}),
    [](const auto& instance) { return std::string(instance.param.name); });

// One converted WAV: its frame count at 16 kHz, the tone's peak amplitude, and the refusal
// expected, if any.
struct AudioCase {
    const char* name;
    std::int64_t frames;
    double amplitude;
    // Frames of tone at the start; the rest is digital silence.
    std::int64_t toneFrames;
    // Empty when accepted.
    std::string refusal;
};

void PrintTo(const AudioCase& c, std::ostream* out) { *out << c.name; }

class EngineAudioChecks : public EngineTest, public ::testing::WithParamInterface<AudioCase> {};

TEST_P(EngineAudioChecks, RefuseBeforeTheSpeechToolStarts)
{
    const auto& c = GetParam();
    // Replaces the converted WAV that the fake converter will copy.
    writeWav(folder / "converted.wav", c.frames, c.amplitude, c.toneFrames);
    const auto result = transcribe();
    if (c.refusal.empty()) {
        ASSERT_TRUE(result) << outcome(result);
        // The reported length is frames / 16000; for example, 4800 frames give 0.3 s.
        EXPECT_EQ(result->audioDuration, static_cast<double>(c.frames) / 16000.0);
        EXPECT_TRUE(tool.started());
    } else {
        EXPECT_EQ(outcome(result), c.refusal);
        // A refused recording never reaches the speech tool.
        EXPECT_FALSE(tool.started());
    }
    EXPECT_TRUE(workFolders(temporary).empty());
}

// RMS of a sine of peak A is A / sqrt(2); the threshold is an RMS of 0.00035.
INSTANTIATE_TEST_SUITE_P(
    Audio, EngineAudioChecks,
    ::testing::Values(AudioCase{"NoFrames", 0, 0.5, -1, duration},
                      AudioCase{"JustTooShort", 4640, 0.5, -1, duration},
                      AudioCase{"Shortest", 4800, 0.5, -1, ""},
                      AudioCase{"JustLonger", 4960, 0.5, -1, ""},
                      // Two hours: a second of tone, then silence held as a hole of a sparse file.
                      AudioCase{"Longest", 115'200'000, 0.5, 16000, ""},
                      AudioCase{"JustTooLong", 115'200'160, 0.5, 16000, duration},
                      AudioCase{"DigitalSilence", 16000, 0.0, -1, silent},
                      AudioCase{"BelowThreshold", 16000, 0.00030 * 1.41421356, -1, silent},
                      AudioCase{"AboveThreshold", 16000, 0.00042 * 1.41421356, -1, ""}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The log written by a failing child: 2000 characters of one to four bytes.
const std::string failureLog = mixedText(2000);
// The tail expected at the end of each speech-tool failure message.
const std::string failureTail = mixedText(900, 1100);

enum class Child { converter, tool };

// Names the failing child in gtest output.
void PrintTo(Child child, std::ostream* out) { *out << (child == Child::converter ? "converter" : "speech tool"); }

// Which child fails, its script, the name given for the recording, and the exact message expected.
struct FailureCase {
    const char* name;
    Child failing;
    // Writes the log "$T/log.txt" to its output, then fails.
    const char* body;
    // The name the caller gives the recording; none when empty.
    const char* audioName;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class EngineChildFailure : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EngineChildFailure, SaysWhatFailedInFrench)
{
    const auto& c = GetParam();
    writeBytes(folder / "log.txt", failureLog);
    (c.failing == Child::converter ? converter : tool).setBody(folder.path(), c.body);
    LocalEngine engine(settings());
    // The last argument is the recording's name for messages. When it is empty, the input's own
    // file name is used, as the ConverterUnnamed case shows.
    const auto result = engine.transcribe(input, tool.path(), model, "fr", "", c.audioName);
    EXPECT_EQ(outcome(result), c.message);
    // A converter failure ends the run before the speech tool can start.
    EXPECT_EQ(tool.started(), c.failing == Child::tool);
    EXPECT_TRUE(workFolders(temporary).empty());
}

// The converter's own log names the private copy, in English: the user reads
// about the file as they know it. The speech tool's log tail is quoted.
const std::string unreadable = " » : le fichier est endommagé ou son format n’est pas reconnu.";

// A converter killed by a signal is reported as unreadable too, and a speech tool killed by
// SIGKILL shows 9, the signal's number. When the log is split between standard output and standard
// error, the same tail comes back. In the long-log case, a million and one bytes of repeated
// multi-byte text come before the log.
INSTANTIATE_TEST_SUITE_P(
    Children, EngineChildFailure,
    ::testing::Values(FailureCase{"Converter", Child::converter, "cat \"$T/log.txt\" >&2; exit 1",
                                  "Entretien client.m4a", "Impossible de convertir « Entretien client.m4a" + unreadable},
                      FailureCase{"ConverterUnnamed", Child::converter, "cat \"$T/log.txt\" >&2; exit 1", "",
                                  "Impossible de convertir « entretien.m4a" + unreadable},
                      FailureCase{"ConverterKilled", Child::converter, "kill -KILL $$", "Séance 3.ogg",
                                  "Impossible de convertir « Séance 3.ogg" + unreadable},
                      // Only the end of a long log is read, from wherever a
                      // character starts.
                      FailureCase{"SpeechToolWithALongLog", Child::tool,
                                  "yes 'Avertissement répété : é€😀' | head -c 1000001; cat \"$T/log.txt\"; exit 3", "",
                                  "Le moteur local a échoué (3). " + failureTail},
                      FailureCase{"SpeechTool", Child::tool, "head -c 1000 \"$T/log.txt\"; tail -c +1001 \"$T/log.txt\" >&2; exit 3",
                                  "Entretien client.m4a", "Le moteur local a échoué (3). " + failureTail},
                      FailureCase{"SpeechToolKilled", Child::tool, "cat \"$T/log.txt\"; kill -KILL $$", "",
                                  "Le moteur local a échoué (9). " + failureTail}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Tool files are capped on disk while the tool runs: a log cannot fill the
// disk, and only its end is read for the message.
TEST_F(EngineTest, AHugeLogStopsGrowingAtTheLimit)
{
    // Writes 73400320 bytes (70 MiB) of x to standard output, then records how large the file
    // behind that output became.
    tool.setBody(folder.path(), "head -c 73400320 /dev/zero | tr '\\0' x\n"
                                "stat -c %s \"$(readlink /proc/$$/fd/1)\" > \"$T/log.size\"\nexit 3");
    const auto result = transcribe();
    // Only the end of the log is quoted: 900 x.
    EXPECT_EQ(outcome(result), "Le moteur local a échoué (3). " + std::string(900, 'x'));
    // The file stops at 64 MiB + 1 = 67108865 bytes, one byte past the limit.
    EXPECT_EQ(readBytes(folder / "log.size"), std::to_string((64 << 20) + 1) + "\n");
    EXPECT_TRUE(workFolders(temporary).empty());
}

// The refusal for a text or JSON output larger than 64 MiB.
const std::string outputTooLarge =
    "Le moteur de transcription a produit plus de 64 Mio de texte : sa sortie est refusée.";

struct LargeOutputCase {
    const char* name;
    const char* body;
    std::string expected;
};

void PrintTo(const LargeOutputCase& c, std::ostream* out) { *out << c.name; }

class EngineLargeOutput : public EngineTest, public ::testing::WithParamInterface<LargeOutputCase> {};

// An output is read whole only up to 64 MiB; the tool cannot write more than
// one byte past that, and such an output is refused.
TEST_P(EngineLargeOutput, IsRefusedPastTheLimit)
{
    tool.setBody(folder.path(), GetParam().body);
    const auto result = transcribe();
    EXPECT_EQ(outcome(result), GetParam().expected);
    EXPECT_TRUE(workFolders(temporary).empty());
}

// 70 MiB of text, or 70 MiB of JSON items, is refused. Text of exactly 67108864 bytes (64 MiB)
// with no JSON output is accepted.
INSTANTIATE_TEST_SUITE_P(
    Outputs, EngineLargeOutput,
    ::testing::Values(
        LargeOutputCase{"Text", "{ head -c 73400320 /dev/zero | tr '\\0' a; } > \"${10}.txt\"\n"
                                "cp \"$T/json.out\" \"${10}.json\"\nexit 0",
                        outputTooLarge},
        LargeOutputCase{"JSON", "cp \"$T/text.out\" \"${10}.txt\"\n"
                                "{ printf '{\"transcription\":['; "
                                "yes '{\"offsets\":{\"from\":0,\"to\":1},\"text\":\"a\"},' | head -c 73400320; }"
                                " > \"${10}.json\"\nexit 0",
                        outputTooLarge},
        LargeOutputCase{"TextAtTheLimit", "{ head -c 67108864 /dev/zero | tr '\\0' a; } > \"${10}.txt\"\nexit 0",
                        "ok"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A recording longer than two hours stops the converter at the largest file
// two hours need: it is refused for its length, not as a converter failure.
TEST_F(EngineTest, AConverterStoppedByTheLimitMeansTooLong)
{
    // truncate makes the output a sparse file of 268435456 bytes (256 MiB), and appending one byte
    // goes past that size; a refused append makes the script exit 1.
    converter.setBody(folder.path(), "for a; do last=$a; done\n"
                                     "truncate -s 268435456 \"$last\" || exit 2\n"
                                     "printf x >> \"$last\" || exit 1\nexit 0");
    const auto result = transcribe();
    // However the converter ends here, the engine reports the length refusal and never starts the
    // speech tool.
    EXPECT_EQ(outcome(result), duration);
    EXPECT_FALSE(tool.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

struct SilentToolCase {
    const char* name;
    const char* body;
};

void PrintTo(const SilentToolCase& c, std::ostream* out) { *out << c.name; }

class EngineSilentTool : public EngineTest, public ::testing::WithParamInterface<SilentToolCase> {};

// The real tool exits 0 on bad arguments or undecodable audio, writing no
// text output: an engine failure with the tool's own words.
TEST_P(EngineSilentTool, WithoutTextOutputIsAnEngineFailure)
{
    tool.setBody(folder.path(), GetParam().body);
    const auto result = transcribe();
    // Exit code 0 is quoted as it is, followed by what the tool wrote to standard error.
    EXPECT_EQ(outcome(result), "Le moteur local a échoué (0). error: unknown argument: -sns\n");
    EXPECT_TRUE(workFolders(temporary).empty());
}

// A JSON output alone is not enough: the text output is required.
INSTANTIATE_TEST_SUITE_P(
    Outputs, EngineSilentTool,
    ::testing::Values(SilentToolCase{"NoOutputAtAll", "echo 'error: unknown argument: -sns' >&2; exit 0"},
                      SilentToolCase{"OnlyTheJSON", "echo 'error: unknown argument: -sns' >&2; "
                                                    "cp \"$T/json.out\" \"${10}.json\"; exit 0"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The tool's text and JSON outputs, and the text and segments transcribe must return.
struct OutputCase {
    std::string name;
    std::string text;
    // No JSON output when empty.
    std::string json;
    std::string expectedText;
    std::vector<RecognitionSegment> expectedSegments;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class EngineOutputs : public EngineTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(EngineOutputs, GiveTheTrimmedTextAndWhateverSegmentsCanBeRead)
{
    const auto& c = GetParam();
    writeBytes(folder / "text.out", c.text);
    // Without json.out, writeOutputs writes no JSON output at all.
    if (c.json.empty())
        fs::remove(folder / "json.out");
    else
        writeBytes(folder / "json.out", c.json);
    const auto result = transcribe();
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->text, c.expectedText);
    expectSegments(result->segments, c.expectedSegments);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, EngineOutputs,
    ::testing::Values(
        OutputCase{"TwoSegments", "\n  Bonjour. Ça va ?\r\n\t",
                   R"({"transcription":[{"offsets":{"from":0,"to":400},"text":" Bonjour."},)"
                   R"({"offsets":{"from":400,"to":1900},"text":" Ça va ?"}]})",
                   "Bonjour. Ça va ?",
                   {{0.0, 0.4, "Bonjour."}, {0.4, 1.0, "Ça va ?"}}},
        // The tool escapes only quotes and backslashes.
        OutputCase{"RawControlCharactersInStrings", "Un\tdeux\ntrois",
                   "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":500},\"text\":\" Un\tdeux\ntrois \x01\"}]}",
                   "Un\tdeux\ntrois",
                   {{0.0, 0.5, "Un\tdeux\ntrois \x01"}}},
        // The speech model ends segments inside a character at times: no
        // segment is lost for it.
        OutputCase{"IllFormedUtf8InSegments", " Un café. Deux \xE2\x82",
                   "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":400},\"text\":\" Un caf\xC3\"},"
                   "{\"offsets\":{\"from\":400,\"to\":800},\"text\":\"\xA9.\"},"
                   "{\"offsets\":{\"from\":800,\"to\":1200},\"text\":\" Deux \xE2\x82\"}]}",
                   "Un café. Deux \uFFFD\uFFFD",
                   {{0.0, 0.4, "Un café"}, {0.4, 0.8, "."}, {0.8, 1.0, "Deux \uFFFD\uFFFD"}}},
        OutputCase{"NoJSON", "Bonjour.", "", "Bonjour.", {}},
        OutputCase{"MalformedJSON", "Bonjour.", R"({"transcription":[{"offsets":)", "Bonjour.", {}},
        OutputCase{"JSONOfAnotherShape", "Bonjour.", R"({"transcription":"Bonjour."})", "Bonjour.", {}}),
    [](const auto& instance) { return instance.param.name; });

struct EmptyTextCase {
    const char* name;
    const char* text;
};

void PrintTo(const EmptyTextCase& c, std::ostream* out) { *out << c.name; }

class EngineEmptyText : public EngineTest, public ::testing::WithParamInterface<EmptyTextCase> {};

// Empty or whitespace-only text gives this advice instead of an empty success.
TEST_P(EngineEmptyText, AsksToComeCloser)
{
    writeBytes(folder / "text.out", GetParam().text);
    const auto result = transcribe();
    EXPECT_EQ(outcome(result), "Aucun texte reconnu. Rapprochez-vous du micro puis réessayez.");
    EXPECT_TRUE(workFolders(temporary).empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, EngineEmptyText,
                         ::testing::Values(EmptyTextCase{"Empty", ""}, EmptyTextCase{"Blank", " \n\t\r\n  "}),
                         [](const auto& instance) { return std::string(instance.param.name); });

class EngineTimeout : public EngineTest, public ::testing::WithParamInterface<Child> {};

TEST_P(EngineTimeout, StopsTheChildAndSaysSo)
{
    // The same fake is both the one made to hang and the one whose pids are checked afterwards.
    const auto& sleeper = GetParam() == Child::converter ? converter : tool;
    sleeper.setBody(folder.path(), stubborn);
    auto s = settings();
    // One second here, while the message below still names 15 minutes.
    s.timeout = 1s;
    LocalEngine engine(s);
    const auto result = transcribe(engine);
    EXPECT_EQ(outcome(result), "Le traitement a dépassé 15 minutes. Essayez un extrait plus court.");
    for (const auto pid : sleeper.pids())
        EXPECT_TRUE(reaped(pid));
    // No child of this process may remain after the time-out.
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_TRUE(workFolders(temporary).empty());
    // A converter that times out ends the run before the speech tool starts.
    EXPECT_EQ(tool.started(), GetParam() == Child::tool);
}

INSTANTIATE_TEST_SUITE_P(Children, EngineTimeout, ::testing::Values(Child::converter, Child::tool),
                         [](const auto& instance) {
                             return std::string(instance.param == Child::converter ? "Converter" : "SpeechTool");
                         });

TEST_F(EngineTest, CancelledBeforehandStartsNothing)
{
    LocalEngine engine(settings());
    // Cancelled before any run: both attempts below are refused.
    engine.cancel();
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto result = transcribe(engine);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().isCancellation());
        // A cancellation carries no message for the user.
        EXPECT_EQ(result.error().errorDescription(), "");
    }
    EXPECT_FALSE(converter.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

class EngineCancelDuring : public EngineTest, public ::testing::WithParamInterface<Child> {};

TEST_P(EngineCancelDuring, StopsTheChildAndRemovesTheFolderBeforeReturning)
{
    const auto& sleeper = GetParam() == Child::converter ? converter : tool;
    sleeper.setBody(folder.path(), stubborn);
    LocalEngine engine(settings());
    // Written by the worker and read only after join.
    std::optional<LocalResult<Recognition>> result;
    std::thread worker([&] { result.emplace(transcribe(engine)); });
    // No ASSERT comes before join: returning with a joinable std::thread would call
    // std::terminate.
    const bool started = eventually([&] { return fs::exists(folder / "started"); });
    const auto pids = sleeper.pids();
    // Exactly one work folder exists while the child runs.
    const auto foldersWhileRunning = workFolders(temporary).size();

    // Checked before join: cancel itself waits until the child is reaped and the folder removed.
    engine.cancel();
    // Once cancel has returned: no child, no folder.
    for (const auto pid : pids)
        EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(workFolders(temporary).empty());
    EXPECT_TRUE(childrenOfThisProcess().empty());
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(foldersWhileRunning, 1u);
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_TRUE(result);
    EXPECT_EQ(outcome(*result), "cancelled");
    EXPECT_EQ(tool.started(), GetParam() == Child::tool);

    // Cancelled for good.
    converter.forget();
    EXPECT_EQ(outcome(transcribe(engine)), "cancelled");
    EXPECT_FALSE(converter.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

INSTANTIATE_TEST_SUITE_P(Children, EngineCancelDuring, ::testing::Values(Child::converter, Child::tool),
                         [](const auto& instance) {
                             return std::string(instance.param == Child::converter ? "Conversion" : "Recognition");
                         });

TEST_F(EngineTest, CancelAfterARunRefusesTheNextOne)
{
    LocalEngine engine(settings());
    const auto first = transcribe(engine);
    ASSERT_TRUE(first) << outcome(first);
    // Cancelling after a successful run leaves that result intact but refuses every later run.
    engine.cancel();
    EXPECT_EQ(first->text, "Bonjour à tous.");
    converter.forget();
    EXPECT_EQ(outcome(transcribe(engine)), "cancelled");
    EXPECT_FALSE(converter.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

// One element of the tool's JSON output.
std::string item(const std::string& from, const std::string& to, const std::string& text)
{
    return R"({"offsets":{"from":)" + from + R"(,"to":)" + to + R"(},"text":")" + text + "\"}";
}

std::string payload(const std::vector<std::string>& items)
{
    // Items are joined with commas inside the transcription array.
    std::string json = R"({"transcription":[)";
    for (std::size_t i = 0; i < items.size(); ++i)
        json += (i ? "," : "") + items[i];
    return json + "]}";
}

// A JSON payload, the audio length in seconds, and the segments expected after clamping.
struct SegmentCase {
    std::string name;
    std::string json;
    double duration;
    std::vector<RecognitionSegment> expected;
};

void PrintTo(const SegmentCase& c, std::ostream* out) { *out << c.name; }

class EngineReadSegments : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(EngineReadSegments, KeepsSegmentsInsideTheAudio)
{
    const auto& c = GetParam();
    // readSegments is static: it needs only the JSON text and the audio length.
    const auto segments = LocalEngine::readSegments(c.json, c.duration);
    ASSERT_TRUE(segments) << segments.error().message;
    expectSegments(*segments, c.expected);
}

// Milliseconds become seconds: 1000..2500 gives 1.0..2.5, and 1234.5 gives 1.2345. On 10 s of
// audio, a start up to 0.5 s past the end is pulled back to 9.99..10.0, while one at 10.6 s is
// dropped. A zero-length segment at 2.0 gets 0.01 s, unless the audio is shorter: 0.005 s of audio
// gives 0..0.005. Reversed, negative, empty or blank segments, and any segment of zero or negative
// audio, are dropped; the rest keep their order.
INSTANTIATE_TEST_SUITE_P(
    Clamping, EngineReadSegments,
    ::testing::Values(
        SegmentCase{"Inside", payload({item("1000", "2500", "  Bonjour \\n")}), 10.0, {{1.0, 2.5, "Bonjour"}}},
        SegmentCase{"EndBeforeStart", payload({item("5000", "4000", "Bonjour")}), 10.0, {}},
        SegmentCase{"EmptyText", payload({item("1000", "2000", "")}), 10.0, {}},
        SegmentCase{"BlankText", payload({item("1000", "2000", " \\n\\t ")}), 10.0, {}},
        SegmentCase{"StartsJustPastTheEnd", payload({item("10300", "12000", "fin")}), 10.0, {{9.99, 10.0, "fin"}}},
        SegmentCase{"StartsHalfASecondPastTheEnd", payload({item("10500", "10500", "fin")}), 10.0,
                    {{9.99, 10.0, "fin"}}},
        SegmentCase{"StartsTooFarPastTheEnd", payload({item("10600", "12000", "fin")}), 10.0, {}},
        SegmentCase{"NoLength", payload({item("2000", "2000", "oui")}), 10.0, {{2.0, 2.01, "oui"}}},
        SegmentCase{"EndsPastTheAudio", payload({item("9000", "15000", "fin")}), 10.0, {{9.0, 10.0, "fin"}}},
        SegmentCase{"NegativeStart", payload({item("-100", "500", "avant")}), 10.0, {}},
        SegmentCase{"NegativeEnd", payload({item("0", "-1", "avant")}), 10.0, {}},
        SegmentCase{"NoAudio", payload({item("0", "100", "rien")}), 0.0, {}},
        SegmentCase{"NegativeAudio", payload({item("0", "100", "rien")}), -1.0, {}},
        SegmentCase{"AudioShorterThanTheMinimumLength", payload({item("0", "0", "a")}), 0.005, {{0.0, 0.005, "a"}}},
        SegmentCase{"OrderKeptOthersDropped",
                    payload({item("0", "900", "un"), item("900", "800", "recul"), item("900", "1800", "deux")}),
                    10.0,
                    {{0.0, 0.9, "un"}, {0.9, 1.8, "deux"}}},
        SegmentCase{"OtherMembersIgnored",
                    R"({"systeminfo":"x","transcription":[{"timestamps":{"from":"00:00:00,000"},)"
                    R"("offsets":{"from":0,"to":1000},"text":" Oui","tokens":[{"id":1}]}]})",
                    10.0,
                    {{0.0, 1.0, "Oui"}}},
        SegmentCase{"FractionalMilliseconds", payload({item("1234.5", "2000.25", "x")}), 10.0,
                    {{1.2345, 2.00025, "x"}}}),
    [](const auto& instance) { return instance.param.name; });

// Numbers beyond the range of a double are not finite once read: such a
// segment cannot be placed in time.
TEST(EngineReadSegmentsTest, NonFiniteOffsetsAreNotKept)
{
    // Each payload pairs an out-of-range offset with a good item, and the good item must survive.
    for (const auto& json : {payload({item("1e400", "2000", "x"), item("0", "500", "y")}),
                             payload({item("0", "1e400", "x"), item("0", "500", "y")}),
                             payload({item("-1e400", "0", "x"), item("0", "500", "y")})}) {
        SCOPED_TRACE(json);
        const auto segments = LocalEngine::readSegments(json, 10.0);
        if (!segments)
            continue;  // a decoder may refuse such a number outright; then nothing is kept
        expectSegments(*segments, {{0.0, 0.5, "y"}});
    }
}

struct MalformedCase {
    const char* name;
    const char* json;
};

void PrintTo(const MalformedCase& c, std::ostream* out) { *out << c.name; }

class EngineMalformedPayload : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(EngineMalformedPayload, IsAnError)
{
    // Each case breaks the required shape: an object with a transcription array of objects, each
    // with a numeric offsets.from and a string text.
    const auto segments = LocalEngine::readSegments(GetParam().json, 10.0);
    ASSERT_FALSE(segments);
    // A refusal must say why.
    EXPECT_FALSE(segments.error().message.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, EngineMalformedPayload,
    ::testing::Values(MalformedCase{"Empty", ""}, MalformedCase{"Truncated", R"({"transcription":[)"},
                      MalformedCase{"NoTranscription", R"({"result":[]})"},
                      MalformedCase{"TranscriptionNotAnArray", R"({"transcription":{}})"},
                      MalformedCase{"ElementNotAnObject", R"({"transcription":[1]})"},
                      MalformedCase{"NoOffsets", R"({"transcription":[{"text":"x"}]})"},
                      MalformedCase{"NoFrom", R"({"transcription":[{"offsets":{"to":1},"text":"x"}]})"},
                      MalformedCase{"FromAsText", R"({"transcription":[{"offsets":{"from":"0","to":1},"text":"x"}]})"},
                      MalformedCase{"NoText", R"({"transcription":[{"offsets":{"from":0,"to":1}}]})"},
                      MalformedCase{"TextAsNumber", R"({"transcription":[{"offsets":{"from":0,"to":1},"text":3}]})"}),
    [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
} // namespace morvane
