/*
 * Checks LocalRewriter from outside by running a FakeTool shell script in place of the engine and
 * then reading what the script saw and recorded. The checks cover the command line, the
 * environment, the work folder's permissions and standard input, the size limits, missing engine
 * or model, heat, time-out, exit failures, overlapping calls, cancellation and output parsing. The
 * RewriterTest fixture gives each test a TempFolder holding a model file, a temporary folder and a
 * canned answer. Scripts reach that folder as $T, and the prompt path as $5, the fifth argument.
 * Almost every test ends by checking that no work folder is left under the temporary folder.
 */
#include "local_rewriter.h"
#include "usable_cores.h"

#include "runtime_support.h"
#include "uuid.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace morvane {
namespace {

using namespace runtimetest;
using namespace std::chrono_literals;

// The parser cuts the output at the first copy of this exact text; RewriterParse shows the match
// is case-sensitive.
const std::string marker = "[MORVANE_ETUDE_0A1B2C3D]";

// Keeps a copy of the prompt file, notes the permissions of the work folder
// and of its three files and what its standard input is, then answers.
const char* const recordAndAnswer = "cp \"$5\" \"$T/prompt.copy\"\n"
                                    "d=$(dirname \"$5\")\n"
                                    "stat -c %a \"$d\" \"$5\" \"$d/output.txt\" \"$d/engine.log\" > \"$T/modes\"\n"
                                    "readlink /proc/$$/fd/0 > \"$T/stdin\"\n"
                                    "echo 'llama: diagnostics' >&2\n"
                                    "cat \"$T/answer\"";

// Runs until killed, even when asked to terminate; says when it has started.
const char* const stubborn = "trap '' TERM; echo > \"$T/started\"; exec sleep 1000";

// Expected when an economical run is refused or stopped under serious or critical heat; a plain
// run never gets it.
const char* const thermalMessage =
    "Préparation arrêtée : l’ordinateur signale une forte chauffe. Laissez-le refroidir, puis relancez "
    "la préparation. Aucune relance automatique.";
// Returned to a call made while another call on the same LocalRewriter is still generating.
const char* const busyMessage = "Une génération est déjà en cours sur ce moteur.";
// Returned before the tool starts when the prompt is over 28 000 bytes or the token count is
// outside 1 to 4096.
const char* const tooLarge = "La demande dépasse la fenêtre du modèle local.";

// Appended after the common arguments, in this order, only in economical mode.
const std::vector<std::string> economicalExtras{"-tb", "2",      "-b", "256",          "-ub", "128",
                                                "--poll", "0", "--poll-batch", "0", "--prio", "-1"};

// Builds the whole expected command line in order: index 4 is the prompt path that workspace()
// reads, and indexes 10 and 11 are "-c" and the context that RewriterContext checks.
std::vector<std::string> expectedArguments(const std::string& model, const std::string& prompt, const char* context,
                                           int tokens, const char* threads, bool economical)
{
    std::vector<std::string> arguments{"--offline", "-m", model, "-f", prompt, "--no-conversation",
                                       "--no-display-prompt", "--no-escape", "--simple-io", "--no-warmup",
                                       "-c", context, "-n", std::to_string(tokens), "-t", threads,
                                       "-ngl", "all", "--temp", "0", "--seed", "42", "--log-colors", "off"};
    // The economical extras always come last, so a plain run's command line is a prefix of an
    // economical run's.
    if (economical)
        arguments.insert(arguments.end(), economicalExtras.begin(), economicalExtras.end());
    return arguments;
}

// The thread count the tool is given: the processors this process may use,
// up to `cap` when there is one.
std::string threadsFor(int cap)
{
    // The processors this process may use, as counted by usableCores().
    const int cores = usableCores();
    // With 8 usable cores, a cap of 2 gives "2" and a cap of 0 gives "8"; with 1 core, a cap of 2
    // gives "1".
    return std::to_string(cap > 0 ? std::min(cores, cap) : cores);
}

// Fixture whose FakeTool writes its records into the TempFolder, so tests read them back with
// readBytes(folder / ...).
class RewriterTest : public ::testing::Test {
protected:
    // The model only has to exist; the canned answer is text, the marker, then an end-of-text tag,
    // which parse reduces to "Une réponse.".
    void SetUp() override
    {
        fs::create_directories(model.parent_path());
        writeBytes(model, "gguf");
        fs::create_directories(temporary);
        writeBytes(folder / "answer", "Une réponse.\n" + marker + "\n [end of text]\n");
    }

    // Each runner built from these settings reads the heat field at every thermal check, so a test
    // can change the heat between calls.
    RewriterSettings settings()
    {
        RewriterSettings s;
        s.temporaryFolder = temporary;
        s.thermalState = [this] { return static_cast<ThermalState>(heat.load()); };
        return s;
    }

    // Reuses the caller's runner, so its busy and cancelled state carries from one call to the
    // next.
    LocalResult<RewriteResult> complete(LocalRewriter& runner, const std::string& prompt = "Bonjour",
                                        int tokens = 1500, bool economical = true)
    {
        return runner.complete(prompt, marker, tool.path(), model, tokens, economical);
    }

    // Builds a fresh runner for each call, so no state is shared between calls.
    LocalResult<RewriteResult> complete(const std::string& prompt = "Bonjour", int tokens = 1500,
                                        bool economical = true)
    {
        LocalRewriter runner(settings());
        return complete(runner, prompt, tokens, economical);
    }

    // The work folder of the last run, from the prompt path the tool was given.
    fs::path workspace() const
    {
        const auto arguments = tool.arguments();
        // Index 4 holds the prompt path given with -f; an empty path comes back when the tool
        // recorded no arguments.
        return arguments && arguments->size() > 4 ? fs::path((*arguments)[4]).parent_path() : fs::path();
    }

    TempFolder folder;
    // The file name comes from LocalRewriter::modelFilename, so the run finds the model where it
    // expects it.
    const fs::path model = folder / "models" / std::string(LocalRewriter::modelFilename);
    const fs::path temporary = folder / "tmp";
    // Scripts see folder.path() as $T, which is why "$T/started" shows up as folder / "started".
    const FakeTool tool{folder / "rewriter", "llama-completion", folder.path(), recordAndAnswer};
    // Holds a ThermalState as an int; RewriterHeatBefore sets it before a run.
    std::atomic<int> heat{0};
};

// One command-line scenario: the mode, token count and prompt size in, and the context and thread
// cap expected out.
struct ArgumentCase {
    const char* name;
    bool economical;
    int tokens;
    std::size_t promptBytes;
    const char* context;
    // The most threads the tool gets, 0 for as many as the process may use.
    int threadCap;
};

// Makes gtest print only the case name instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class RewriterArguments : public RewriterTest, public ::testing::WithParamInterface<ArgumentCase> {};

// The work folder sits under the temporary folder and is named "morvane-rewrite-" followed by a
// UUID; 16 is the length of that prefix.
TEST_P(RewriterArguments, AreExactlyTheDocumentedOnes)
{
    const auto& c = GetParam();
    const auto result = complete(std::string(c.promptBytes, 'p'), c.tokens, c.economical);
    ASSERT_TRUE(result) << outcome(result);
    const auto work = workspace();
    EXPECT_EQ(work.parent_path(), temporary);
    const auto name = work.filename().string();
    ASSERT_TRUE(name.starts_with("morvane-rewrite-")) << name;
    const auto id = Uuid::parse(name.substr(16));
    ASSERT_TRUE(id) << name;
    // The parsed UUID must print back to exactly the same text, so only its canonical form passes.
    EXPECT_EQ(id->text(), name.substr(16));
    EXPECT_EQ(tool.arguments(), expectedArguments(model.string(), (work / "prompt.txt").string(), c.context,
                                                  c.tokens, threadsFor(c.threadCap).c_str(), c.economical));
    // Checks that the work folder is removed after a successful run too.
    EXPECT_TRUE(workFolders(temporary).empty());
}

// Economical: 10 000 + 1500 + 64 = 11 564, which rounds up to 12 288. EconomicalSmall: 1000 + 300
// + 64 = 1364, which is under the floor, so 4096. Plain keeps 32768 and is not capped.
INSTANTIATE_TEST_SUITE_P(Modes, RewriterArguments,
                         ::testing::Values(ArgumentCase{"Plain", false, 1500, 10'000, "32768", 0},
                                           ArgumentCase{"Economical", true, 1500, 10'000, "12288", 2},
                                           ArgumentCase{"EconomicalSmall", true, 300, 1000, "4096", 2}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// One context-size scenario for the static LocalRewriter::arguments, which needs no process.
struct ContextCase {
    const char* name;
    std::size_t promptBytes;
    int tokens;
    bool economical;
    const char* context;
};

void PrintTo(const ContextCase& c, std::ostream* out) { *out << c.name; }

class RewriterContext : public ::testing::TestWithParam<ContextCase> {};

// Prompt bytes + output tokens + 64, rounded up to a multiple of 1024, at
// least 4096; the plain mode keeps the full window.
TEST_P(RewriterContext, FitsThePromptInEconomicalMode)
{
    const auto& c = GetParam();
    // Only the prompt's byte count is passed, not its text.
    const auto arguments = LocalRewriter::arguments("model.gguf", "prompt.txt", c.promptBytes, c.tokens, c.economical);
    // Checks the position before reading it, so a shorter list fails cleanly instead of reading
    // out of range.
    ASSERT_GT(arguments.size(), 12u);
    ASSERT_EQ(arguments[10], "-c");
    EXPECT_EQ(arguments[11], c.context);
}

// Worked values: 28 000 + 1500 + 64 = 29 564 gives 29 696; 28 000 + 4096 + 64 = 32 160 gives 32
// 768; 2532 + 1500 + 64 is exactly 4096, and one byte more gives 5120; 10 724 + 1500 + 64 is
// exactly 12 288, and one byte more gives 13 312; 0 + 1 + 64 gives the 4096 floor.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RewriterContext,
    ::testing::Values(ContextCase{"TenThousandBytes", 10'000, 1500, true, "12288"},
                      ContextCase{"ThousandBytes", 1000, 1500, true, "4096"},
                      ContextCase{"LargestPrompt", 28'000, 1500, true, "29696"},
                      ContextCase{"LargestPromptAndOutput", 28'000, 4096, true, "32768"},
                      ContextCase{"ExactlyTheFloor", 2532, 1500, true, "4096"},
                      ContextCase{"OneByteAboveTheFloor", 2533, 1500, true, "5120"},
                      ContextCase{"ExactMultiple", 10'724, 1500, true, "12288"},
                      ContextCase{"OneBytePastAMultiple", 10'725, 1500, true, "13312"},
                      ContextCase{"Nothing", 0, 1, true, "4096"},
                      ContextCase{"PlainIgnoresThePrompt", 28'000, 4096, false, "32768"},
                      ContextCase{"PlainSmallPrompt", 10, 1, false, "32768"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The parameter says whether a backend library file sits beside the tool.
class RewriterEnvironment : public RewriterTest, public ::testing::WithParamInterface<bool> {};

// The parent process sets model, backend, locale and config variables, and none of their values
// may reach the child. The child gets a fixed set, with HOME, XDG_CONFIG_HOME and TMPDIR all
// pointing to the work folder.
TEST_P(RewriterEnvironment, IsExactlyTheDocumentedOne)
{
    const bool backendBeside = GetParam();
    const ScopedVariable modelVariable("LLAMA_ARG_MODEL", "/ailleurs/autre.gguf");
    const ScopedVariable backend("GGML_BACKEND_PATH", "/parent/libggml-metal.so");
    const ScopedVariable locale("LC_ALL", "C");
    const ScopedVariable configuration("XDG_CONFIG_HOME", "/ailleurs/config");
    // The tool was created in folder / "rewriter", so this file sits beside it.
    const auto library = folder / "rewriter" / "libggml-metal.so";
    if (backendBeside)
        writeBytes(library, "");

    const auto result = complete();
    ASSERT_TRUE(result) << outcome(result);
    const auto work = workspace().string();
    std::set<std::string> expected{"PATH=/usr/bin:/bin", "HOME=" + work,           "XDG_CONFIG_HOME=" + work,
                                   "TMPDIR=" + work,      "LC_ALL=en_US.UTF-8", "LLAMA_ARG_OFFLINE=1"};
    if (backendBeside)
        expected.insert("GGML_BACKEND_PATH=" + library.string());
    EXPECT_EQ(tool.environment(), expected);

    // The static runtimeEnvironment must produce the same set the child actually received.
    std::set<std::string> computed;
    for (const auto& [name, value] : LocalRewriter::runtimeEnvironment(tool.path(), work))
        computed.insert(name + "=" + value);
    EXPECT_EQ(computed, expected);
}

// The script writes 73 400 320 bytes, which is 70 MiB, and then records how large the file on its
// standard output ended up.
TEST_F(RewriterTest, AnOutputPastTheLimitIsRefused)
{
    tool.setBody(folder.path(), "head -c 73400320 /dev/zero | tr '\\0' a\n"
                                "stat -c %s \"$(readlink /proc/$$/fd/1)\" > \"$T/output.size\"\nexit 0");
    const auto result = complete();
    EXPECT_EQ(outcome(result), "Le moteur IA local a produit plus de 64 Mio de texte : sa réponse est refusée.");
    // The capture is cut at 64 MiB plus one byte, 67 108 865, which is just enough to tell that
    // the limit was passed.
    EXPECT_EQ(readBytes(folder / "output.size"), std::to_string((64 << 20) + 1) + "\n");
    EXPECT_TRUE(workFolders(temporary).empty());
}

INSTANTIATE_TEST_SUITE_P(Backend, RewriterEnvironment, ::testing::Bool(),
                         [](const auto& instance) { return std::string(instance.param ? "WithBackend" : "WithoutBackend"); });

// The prompt carries quotes, a backslash, an emoji, CR/LF, a tab, a control byte and trailing
// spaces, and must reach the tool byte for byte through the prompt file.
TEST_F(RewriterTest, GivesThePromptInAPrivateFileAndNothingOnInput)
{
    const std::string prompt = "<|im_start|>system\nRéponds « vite » \"ici\" \\ 😀\r\n\ttab\x01\n<|im_end|>\n"
                               "<|im_start|>assistant  ";
    const auto result = complete(prompt);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(readBytes(folder / "prompt.copy"), prompt);
    // The folder is mode 700, and the prompt, output.txt and engine.log are each mode 600.
    EXPECT_EQ(readBytes(folder / "modes"), "700\n600\n600\n600\n");
    // The tool's standard input is /dev/null, so the prompt arrives only through the file.
    EXPECT_EQ(readBytes(folder / "stdin"), "/dev/null\n");
    EXPECT_EQ(result->text, "Une réponse.");
    // The diagnostics the script writes to stderr add no warning to a successful result.
    EXPECT_TRUE(result->warnings.empty());
    EXPECT_GE(result->elapsed, 0.0);
    EXPECT_TRUE(workFolders(temporary).empty());
}

// One limit scenario; `accepted` says whether the run starts at all.
struct LimitCase {
    const char* name;
    std::string prompt;
    int tokens;
    bool accepted;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class RewriterLimits : public RewriterTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(RewriterLimits, CountPromptBytesAndOutputTokens)
{
    const auto& c = GetParam();
    const auto result = complete(c.prompt, c.tokens);
    if (c.accepted) {
        EXPECT_TRUE(result) << outcome(result);
        EXPECT_EQ(readBytes(folder / "prompt.copy"), c.prompt);
    } else {
        EXPECT_EQ(outcome(result), tooLarge);
        // A refused request never launches the tool.
        EXPECT_FALSE(tool.started());
    }
    EXPECT_TRUE(workFolders(temporary).empty());
}

// Each "é" is two UTF-8 bytes, so 14 000 of them make 28 000 bytes, the largest prompt accepted.
std::string accents(std::size_t characters)
{
    std::string text;
    for (std::size_t i = 0; i < characters; ++i)
        text += "é";
    return text;
}

// 14 000 two-byte characters are 28 000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Limits, RewriterLimits,
    ::testing::Values(LimitCase{"LargestPrompt", accents(14'000), 1500, true},
                      LimitCase{"OneBytePastTheLargest", accents(14'000) + "a", 1500, false},
                      LimitCase{"NoOutput", "Bonjour", 0, false}, LimitCase{"OneToken", "Bonjour", 1, true},
                      LimitCase{"MostTokens", "Bonjour", 4096, true},
                      LimitCase{"TooManyTokens", "Bonjour", 4097, false},
                      LimitCase{"NegativeTokens", "Bonjour", -1, false}),
    [](const auto& instance) { return std::string(instance.param.name); });

// How the engine or model file is set up for a RewriterMissingFiles case.
enum class Presence { present, missing, notExecutable };

struct MissingCase {
    const char* name;
    Presence engine;
    Presence model;
    const char* message;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.name; }

class RewriterMissingFiles : public RewriterTest, public ::testing::WithParamInterface<MissingCase> {};

// Both files are checked before any folder is made or process is started.
TEST_P(RewriterMissingFiles, AreNamedBeforeAnythingRuns)
{
    const auto& c = GetParam();
    fs::path engine = tool.path();
    if (c.engine == Presence::missing)
        engine = folder / "rewriter" / "absent";
    else if (c.engine == Presence::notExecutable) {
        engine = folder / "rewriter" / "plain";
        writeBytes(engine, "#!/bin/sh\nexit 0\n");
        // A file that exists but cannot be executed gets the same message as a missing engine.
        fs::permissions(engine, fs::perms::owner_read | fs::perms::owner_write);
    }
    const auto modelPath = c.model == Presence::missing ? folder / "models" / "absent.gguf" : model;
    LocalRewriter runner(settings());
    EXPECT_EQ(outcome(runner.complete("Bonjour", marker, engine, modelPath, 1500, true)), c.message);
    EXPECT_FALSE(tool.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

const char* const noEngine = "Moteur IA local absent. Reconstruisez l'application avec scripts/build_app.py.";
const char* const noModel =
    "Modèle IA absent. Lancez scripts/download_rewriter_model.py puis reconstruisez l'application.";

// When both files are missing, the engine's message is the one returned.
INSTANTIATE_TEST_SUITE_P(
    Files, RewriterMissingFiles,
    ::testing::Values(MissingCase{"NoEngine", Presence::missing, Presence::present, noEngine},
                      MissingCase{"EngineNotExecutable", Presence::notExecutable, Presence::present, noEngine},
                      MissingCase{"NoModel", Presence::present, Presence::missing, noModel},
                      MissingCase{"NeitherComesEngineFirst", Presence::missing, Presence::missing, noEngine}),
    [](const auto& instance) { return std::string(instance.param.name); });

// One heat scenario: the state before the run, the mode, and whether a refusal is expected.
struct HeatCase {
    const char* name;
    ThermalState state;
    bool economical;
    bool refused;
};

void PrintTo(const HeatCase& c, std::ostream* out) { *out << c.name; }

class RewriterHeatBefore : public RewriterTest, public ::testing::WithParamInterface<HeatCase> {};

// Serious and critical refuse economical work before the tool starts; nominal and fair let it run.
TEST_P(RewriterHeatBefore, RefusesEconomicalWorkUnderPressure)
{
    const auto& c = GetParam();
    heat = static_cast<int>(c.state);
    const auto result = complete("Bonjour", 1500, c.economical);
    if (c.refused) {
        EXPECT_EQ(outcome(result), thermalMessage);
        EXPECT_FALSE(tool.started());
    } else {
        EXPECT_TRUE(result) << outcome(result);
    }
    EXPECT_TRUE(workFolders(temporary).empty());
}

// Plain mode runs even at serious or critical heat.
INSTANTIATE_TEST_SUITE_P(States, RewriterHeatBefore,
                         ::testing::Values(HeatCase{"EconomicalNominal", ThermalState::nominal, true, false},
                                           HeatCase{"EconomicalFair", ThermalState::fair, true, false},
                                           HeatCase{"EconomicalSerious", ThermalState::serious, true, true},
                                           HeatCase{"EconomicalCritical", ThermalState::critical, true, true},
                                           HeatCase{"PlainSerious", ThermalState::serious, false, false},
                                           HeatCase{"PlainCritical", ThermalState::critical, false, false}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// One mid-run heat scenario: the mode, the script body, and the expected outcome, where "ok" means
// success.
struct HeatDuringCase {
    const char* name;
    bool economical;
    const char* body;
    const char* outcome;
};

void PrintTo(const HeatDuringCase& c, std::ostream* out) { *out << c.name; }

class RewriterHeatDuring : public RewriterTest, public ::testing::WithParamInterface<HeatDuringCase> {};

// The machine turns critical as soon as the tool has started.
TEST_P(RewriterHeatDuring, StopsEconomicalWorkOnly)
{
    const auto& c = GetParam();
    tool.setBody(folder.path(), c.body);
    auto s = settings();
    const auto started = folder / "started";
    // The thermal check reports critical as soon as the script has created its started file.
    s.thermalState = [started] { return fs::exists(started) ? ThermalState::critical : ThermalState::nominal; };
    s.timeout = 30s;  // a heat check that never comes ends here
    LocalRewriter runner(s);
    const auto result = complete(runner, "Bonjour", 1500, c.economical);
    EXPECT_EQ(outcome(result), c.outcome);
    // Every process the tool started has been reaped, and this process has no children left.
    for (const auto pid : tool.pids())
        EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_TRUE(workFolders(temporary).empty());

    // Neither busy nor cancelled afterwards.
    fs::remove(started);
    tool.setBody(folder.path(), recordAndAnswer);
    const auto next = complete(runner, "Bonjour", 1500, c.economical);
    EXPECT_TRUE(next) << outcome(next);
}

// The economical script ignores TERM, so the runner still has to end it; the plain script answers
// after 0.3 s despite the critical heat.
INSTANTIATE_TEST_SUITE_P(
    Modes, RewriterHeatDuring,
    ::testing::Values(HeatDuringCase{"Economical", true, stubborn, thermalMessage},
                      HeatDuringCase{"Plain", false, "echo > \"$T/started\"; sleep 0.3; cat \"$T/answer\"", "ok"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The stubborn script ignores TERM, so ending the run after 300 ms still requires killing it and
// reaping every process.
TEST_F(RewriterTest, TimeOutStopsTheToolAndSaysSo)
{
    tool.setBody(folder.path(), stubborn);
    auto s = settings();
    s.timeout = 300ms;
    LocalRewriter runner(s);
    const auto result = complete(runner);
    EXPECT_EQ(outcome(result), "La génération locale a dépassé 3 minutes. Essayez un texte plus court.");
    for (const auto pid : tool.pids())
        EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_TRUE(workFolders(temporary).empty());
}

// One failure scenario: how the script ends, and the status text expected in the message.
struct FailureCase {
    const char* name;
    const char* ending;
    const char* status;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class RewriterToolFailure : public RewriterTest, public ::testing::WithParamInterface<FailureCase> {};

// Standard output is ignored on failure; the message carries the exit status and a slice of the
// error output, as built by mixedText(700, 1300).
TEST_P(RewriterToolFailure, QuotesTheEndOfItsErrorOutput)
{
    const auto& c = GetParam();
    writeBytes(folder / "log.txt", mixedText(2000));
    tool.setBody(folder.path(),
                 std::string("cat \"$T/log.txt\" >&2; echo 'sortie sans importance'; ") + c.ending);
    const auto result = complete();
    EXPECT_EQ(outcome(result), "Échec du moteur IA local (" + std::string(c.status) + "). " + mixedText(700, 1300));
    EXPECT_TRUE(workFolders(temporary).empty());
}

// A script killed by signal 9 reports "9", in the same place as an exit code.
INSTANTIATE_TEST_SUITE_P(Statuses, RewriterToolFailure,
                         ::testing::Values(FailureCase{"One", "exit 1", "1"}, FailureCase{"Two", "exit 2", "2"},
                                           FailureCase{"Killed", "kill -KILL $$", "9"}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// One answer the tool prints after exiting with status 0, and the expected outcome.
struct AnswerCase {
    const char* name;
    std::string answer;
    const char* outcome;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class RewriterAnswer : public RewriterTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(RewriterAnswer, IsCheckedAfterASuccessfulExit)
{
    writeBytes(folder / "answer", GetParam().answer);
    EXPECT_EQ(outcome(complete()), GetParam().outcome);
    EXPECT_TRUE(workFolders(temporary).empty());
}

// "[]" before the marker is usable text; a reasoning block before the marker makes the result
// refused.
INSTANTIATE_TEST_SUITE_P(
    Answers, RewriterAnswer,
    ::testing::Values(AnswerCase{"Usable", "[]\n" + marker + "\n", "ok"},
                      AnswerCase{"Empty", "", "Le modèle n'a renvoyé aucun texte utilisable."},
                      AnswerCase{"OnlyTheMarker", marker + " [end of text]", "Le modèle n'a renvoyé aucun texte utilisable."},
                      AnswerCase{"Reasoning", "<think>hmm</think>[]\n" + marker,
                                 "Le moteur a renvoyé un format inattendu. Le texte original est conservé."}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The script announces it has started, then blocks until the release file exists.
TEST_F(RewriterTest, RefusesAnOverlappingCallAndLeavesTheFirstAlone)
{
    tool.setBody(folder.path(), "echo > \"$T/started\"\n"
                                "while [ ! -e \"$T/release\" ]; do sleep 0.02; done\n"
                                "cat \"$T/answer\"");
    // A second call let through would wait for a release that comes after it:
    // a short time-out ends that wait.
    auto s = settings();
    s.timeout = 30s;
    LocalRewriter runner(s);
    std::optional<LocalResult<RewriteResult>> first;
    // The first call runs on another thread, so the test thread can make the second call while it
    // is blocked.
    std::thread worker([&] { first.emplace(complete(runner)); });
    const bool started = eventually([&] { return fs::exists(folder / "started"); });

    const auto second = complete(runner, "Une autre demande");
    // A count of one during the second call means the refused call made no folder of its own.
    const auto foldersDuringSecond = workFolders(temporary).size();
    // Releases the first call only after the second has returned, so the two calls overlapped for
    // certain.
    writeBytes(folder / "release", "");
    worker.join();

    ASSERT_TRUE(started);
    EXPECT_EQ(outcome(second), busyMessage);
    EXPECT_EQ(foldersDuringSecond, 1u);
    // Only the first call started a process.
    EXPECT_EQ(tool.pids().size(), 1u);
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first) << outcome(*first);
    EXPECT_EQ((*first)->text, "Une réponse.");
    EXPECT_TRUE(workFolders(temporary).empty());

    // Free again once the first has ended.
    const auto third = complete(runner);
    EXPECT_TRUE(third) << outcome(third);
}

// Cancellation is sticky: both later calls return "cancelled" without starting anything.
TEST_F(RewriterTest, CancelledBeforehandStartsNothing)
{
    LocalRewriter runner(settings());
    runner.cancel();
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(outcome(complete(runner)), "cancelled");
    EXPECT_FALSE(tool.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

TEST_F(RewriterTest, CancelDuringGenerationStopsTheToolAndRemovesTheFolder)
{
    tool.setBody(folder.path(), stubborn);
    LocalRewriter runner(settings());
    std::optional<LocalResult<RewriteResult>> result;
    std::thread worker([&] { result.emplace(complete(runner)); });
    const bool started = eventually([&] { return fs::exists(folder / "started"); });
    const auto pids = tool.pids();
    const auto foldersWhileRunning = workFolders(temporary).size();

    // By the time cancel returns, the tool has been reaped and the work folder removed, which the
    // checks just below rely on.
    runner.cancel();
    // Once cancel has returned: no child, no folder.
    for (const auto pid : pids)
        EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(childrenOfThisProcess().empty());
    EXPECT_TRUE(workFolders(temporary).empty());
    worker.join();
    ASSERT_TRUE(started);
    EXPECT_EQ(foldersWhileRunning, 1u);
    EXPECT_EQ(pids.size(), 1u);
    ASSERT_TRUE(result);
    EXPECT_EQ(outcome(*result), "cancelled");

    // Forgets the old pids so that tool.started() reflects only the next call.
    tool.forget();
    tool.setBody(folder.path(), recordAndAnswer);
    // The runner stays cancelled, so the next call starts nothing.
    EXPECT_EQ(outcome(complete(runner)), "cancelled");
    EXPECT_FALSE(tool.started());
    EXPECT_TRUE(workFolders(temporary).empty());
}

// One parsing scenario for the static LocalRewriter::parse.
struct ParseCase {
    const char* name;
    std::string output;
    // The text, or the error message when `failed`.
    std::string expected;
    std::vector<std::string> warnings;
    // Defaults to false, so success cases can leave it out.
    bool failed = false;
};

void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class RewriterParse : public ::testing::TestWithParam<ParseCase> {};

// The text is whatever comes before the first marker, trimmed. Output that holds no marker is kept
// in full, but a warning that it may be truncated is added.
TEST_P(RewriterParse, CutsAtTheMarker)
{
    const auto& c = GetParam();
    const auto parsed = LocalRewriter::parse(c.output, marker);
    if (c.failed) {
        EXPECT_EQ(outcome(parsed), c.expected);
        return;
    }
    ASSERT_TRUE(parsed) << outcome(parsed);
    EXPECT_EQ(parsed->text, c.expected);
    EXPECT_EQ(parsed->warnings, c.warnings);
}

// Warning added when no marker is found.
const std::string truncated =
    "La fin de génération n'a pas été confirmée : résultat potentiellement tronqué. Relisez-le avant insertion.";
// Warning added when non-blank text follows the marker and the end-of-text tag.
const std::string extra = "Le moteur a ajouté du texte après la fin attendue. Vérifiez le résultat.";
// Error when nothing but blanks or end-of-text tags remains.
const std::string nothing = "Le modèle n'a renvoyé aucun texte utilisable.";
// Error when a reasoning block or a chat-turn tag comes before the marker or appears in output
// with no marker.
const std::string format = "Le moteur a renvoyé un format inattendu. Le texte original est conservé.";

// With no marker, every "[end of text]" is removed, so "a [end of text] b [end of text]" becomes
// "a  b", keeping both spaces around the first tag. A <think> after the marker only draws the
// extra-text warning.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RewriterParse,
    ::testing::Values(
        ParseCase{"ArrayMarkerEndOfText", "[{\"a\":1}]\n" + marker + "\n[end of text]", "[{\"a\":1}]", {}},
        ParseCase{"MarkerThenSpacedEndOfText", "texte " + marker + "  [end of text]\n", "texte", {}},
        ParseCase{"MarkerAtTheEnd", "\n\t texte \n" + marker + "\n", "texte", {}},
        ParseCase{"NoMarker", "texte tronqué", "texte tronqué", {truncated}},
        ParseCase{"NoMarkerEndOfTextRemoved", "texte [end of text]", "texte", {truncated}},
        ParseCase{"NoMarkerEveryEndOfTextRemoved", "a [end of text] b [end of text]", "a  b", {truncated}},
        ParseCase{"MarkerIsCaseSensitive", "texte [morvane_etude_0a1b2c3d]", "texte [morvane_etude_0a1b2c3d]",
                  {truncated}},
        ParseCase{"TextAfterTheMarker", "un " + marker + " deux", "un", {extra}},
        ParseCase{"TextAfterEndOfText", "un " + marker + " [end of text] deux", "un", {extra}},
        ParseCase{"FirstMarkerCounts", "un " + marker + " deux " + marker, "un", {extra}},
        ParseCase{"ReasoningAfterTheMarkerIsNotTheAnswer", "un " + marker + " <think>", "un", {extra}},
        ParseCase{"OnlyTheMarker", marker, nothing, {}, true},
        ParseCase{"BlankBeforeTheMarker", " \n\t" + marker + "\n[end of text]", nothing, {}, true},
        ParseCase{"Empty", "", nothing, {}, true},
        ParseCase{"OnlyEndOfText", " [end of text] ", nothing, {}, true},
        ParseCase{"Reasoning", "<think>je réfléchis</think>[]\n" + marker, format, {}, true},
        ParseCase{"ChatTurn", "[]\n<|im_end|>\n" + marker, format, {}, true},
        ParseCase{"ChatTurnWithoutMarker", "[] <|im_start|>user", format, {}, true}),
    [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
} // namespace morvane
