// The length of a recording read before it is copied: the real ffprobe of
// Debian on files made by ffmpeg, and a fake prober for what the real one
// does not do on demand (hang, print nonsense).

#include "local_engine.h"

#include "runtime_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

namespace morvane {
namespace {

using namespace runtimetest;
using namespace std::chrono_literals;

// The refusal checkLength gives for a clear over-length; outcome() of a refused check must equal
// this text exactly.
const std::string tooLong = "Choisissez un audio de 0,3 seconde à 2 heures.";

// Turns a probe result into one comparable string. A failure gives outcome()'s text, such as
// "cancelled". A success without a length gives "unknown". A length goes through std::to_string,
// so 12.25 becomes "12.250000".
std::string describe(const LocalResult<std::optional<double>>& probed)
{
    if (!probed)
        return outcome(probed);
    return *probed ? std::to_string(**probed) : "unknown";
}

class ProbeTest : public ::testing::Test {
protected:
    // Each engine is given this folder as its temporary folder, and the tests look inside it for
    // leftover work folders, so it must exist before any engine runs.
    void SetUp() override { fs::create_directories(temporary); }

    // Only the temporary folder is set here; tests that need a fake prober, a short time-out or a
    // quick poll change their own copy.
    EngineSettings settings() const
    {
        EngineSettings s;
        s.temporaryFolder = temporary;
        return s;
    }

    // Runs ffmpeg quietly on a generated source into `name`.
    fs::path made(const std::string& name, const std::vector<std::string>& arguments)
    {
        // -y lets a file name be made again, as the silence cases do with one name in a loop;
        // -nostdin keeps ffmpeg from reading the terminal.
        std::vector<std::string> command{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        // The output path comes last, after the caller's source and codec arguments.
        command.push_back((folder / name).string());
        testsupport::mustRun(command, folder / (name + ".log"));
        return folder / name;
    }

    // Ten seconds of a 440 Hz tone, encoded as `encoding` says.
    fs::path tone(const std::string& name, const std::vector<std::string>& encoding)
    {
        // A ten-second source, so every encoding below is expected to read back as about 10.0
        // seconds.
        std::vector<std::string> arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=10:sample_rate=44100"};
        arguments.insert(arguments.end(), encoding.begin(), encoding.end());
        return made(name, arguments);
    }

    // Silence of the given length, 8 kHz mono FLAC: small even for hours.
    fs::path silence(const std::string& name, double seconds)
    {
        // std::to_string writes six decimals, so 7200.5 reaches ffmpeg's -t as "7200.500000".
        return made(name, {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", std::to_string(seconds), "-c:a",
                           "flac"});
    }

    // Declared before `temporary`, which is built from it: members are initialised in declaration
    // order.
    TempFolder folder;
    const fs::path temporary = folder / "tmp";
};

TEST_F(ProbeTest, ReadsTheLengthOfRealRecordingsFromTheirHeaders)
{
    struct Case {
        const char* file;
        std::vector<std::string> encoding;
    };
    const Case cases[] = {
        {"entretien.wav", {"-c:a", "pcm_s16le"}},
        {"entretien.mp3", {"-c:a", "libmp3lame", "-b:a", "64k"}},
        {"entretien-vbr.mp3", {"-c:a", "libmp3lame", "-q:a", "6"}},
        {"entretien.m4a", {"-c:a", "aac"}},
        {"entretien.ogg", {"-c:a", "libvorbis"}},
        {"entretien.opus", {"-c:a", "libopus"}},
        {"entretien.flac", {"-c:a", "flac"}},
        {"entretien.webm", {"-c:a", "libopus"}},
        {"entretien.aiff", {"-c:a", "pcm_s16be"}},
        {"Entretien à l’étage.mp4", {"-c:a", "aac"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Each case gets a fresh engine, so no case depends on state left by the one before.
        const auto file = tone(c.file, c.encoding);
        LocalEngine engine(settings());
        const auto probed = engine.probeDuration(file);
        ASSERT_TRUE(probed && *probed) << describe(probed);
        // Containers count their encoder padding: a few hundredths at most.
        EXPECT_NEAR(**probed, 10.0, 0.05);
        // Even a successful probe must leave no work folder and no child process behind.
        EXPECT_TRUE(workFolders(temporary).empty());
        EXPECT_TRUE(testsupport::childrenOfThisProcess().empty());
    }
}

// Every file here must probe as "unknown" while checkLength still accepts it: an uncertain length
// is not a reason to refuse.
TEST_F(ProbeTest, CannotTellForFilesWithoutAReliableLength)
{
    // A variable-rate MP3 without its index: the length is only estimated
    // from the first frames' bit rate (here 25 % too long).
    const auto estimated = made("sans-index.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:duration=60", "-f",
                                                   "lavfi", "-i", "anoisesrc=duration=60:amplitude=0.3",
                                                   "-filter_complex", "[0][1]concat=n=2:v=0:a=1", "-c:a",
                                                   "libmp3lame", "-q:a", "6", "-write_xing", "0"});
    // An AAC recording cut in the middle: its index is missing.
    const auto whole = tone("entier.m4a", {"-c:a", "aac"});
    const auto bytes = readBytes(whole);
    // Keeps the first half of a whole AAC file's bytes under a new name.
    writeBytes(folder / "coupé.m4a", bytes.substr(0, bytes.size() / 2));
    std::string noise;
    // 3000 bytes from a fixed formula, the same on every run, stored under an audio extension.
    for (int i = 0; i < 3000; ++i)
        noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    writeBytes(folder / "bruit.m4a", noise);
    // A directory and a FIFO carry audio extensions. A FIFO with no writer blocks whoever opens it
    // for reading, yet the probe must still come back as "unknown".
    fs::create_directories(folder / "dossier.wav");
    ASSERT_EQ(::mkfifo((folder / "tube.wav").c_str(), 0600), 0);

    // absent.wav is never created.
    for (const auto& file : {estimated, folder / "coupé.m4a", folder / "bruit.m4a", folder / "absent.wav",
                             folder / "dossier.wav", folder / "tube.wav"}) {
        SCOPED_TRACE(file.filename().string());
        LocalEngine engine(settings());
        const auto probed = engine.probeDuration(file);
        EXPECT_EQ(describe(probed), "unknown");
        // checkLength succeeds on every one of these files, even the directory and the file that
        // does not exist.
        EXPECT_TRUE(engine.checkLength(file));
        EXPECT_TRUE(workFolders(temporary).empty());
    }
}

TEST_F(ProbeTest, RefusesOnlyWhatIsClearlyOverTwoHours)
{
    struct Case {
        double seconds;
        bool refused;
    };
    // Up to a second over is left to the exact check after conversion.
    const Case cases[] = {{7199.0, false}, {7200.5, false}, {7201.5, true}, {7260.0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const auto file = silence("silence.flac", c.seconds);
        LocalEngine engine(settings());
        const auto checked = engine.checkLength(file);
        // outcome() gives "ok" for a check that passes.
        EXPECT_EQ(outcome(checked), c.refused ? tooLong : "ok");
        EXPECT_TRUE(workFolders(temporary).empty());
    }
}

// One scripted answer of the fake prober: `name` names the test instance and `body` is the shell
// script the fake runs.
struct FakeAnswer {
    const char* name;
    const char* body;
    // The probed length as `describe` writes it.
    std::string expected;
};

// Lets gtest print the parameter by its name alone.
void PrintTo(const FakeAnswer& c, std::ostream* out) { *out << c.name; }

class ProbeAnswer : public ProbeTest, public ::testing::WithParamInterface<FakeAnswer> {};

TEST_P(ProbeAnswer, IsReadStrictly)
{
    const auto input = folder / "entretien.ogg";
    // The fake prober never reads the input, so four bytes are enough for a file that exists.
    writeBytes(input, "OggS");
    // The third argument is the folder the script sees as $T, as the "started" file checked in the
    // cancel test shows.
    const FakeTool prober{folder / "bin", "ffprobe", folder.path(), GetParam().body};
    auto s = settings();
    s.prober = prober.path();
    LocalEngine engine(s);
    EXPECT_EQ(describe(engine.probeDuration(input)), GetParam().expected);
    // The engine asks for the format duration only, printed bare without key or section, so a good
    // answer is a single number on one line.
    EXPECT_EQ(prober.arguments(),
              (std::vector<std::string>{"-hide_banner", "-loglevel", "warning", "-show_entries", "format=duration",
                                        "-of", "default=noprint_wrappers=1:nokey=1", input.string()}));
    EXPECT_TRUE(workFolders(temporary).empty());
}

// Strict reading, case by case: one finite, non-negative number on exit 0 is kept, and an
// unrelated warning on standard error is tolerated. No output, N/A, a key=value line, two numbers,
// -5, inf, a non-zero exit, or the bit-rate estimation warning each give "unknown".
INSTANTIATE_TEST_SUITE_P(
    Prober, ProbeAnswer,
    ::testing::Values(FakeAnswer{"Seconds", "echo 7260.500000", std::to_string(7260.5)},
                      FakeAnswer{"WithWarnings", "echo 'Invalid frame size' >&2; echo 12.25", std::to_string(12.25)},
                      FakeAnswer{"NotAvailable", "echo N/A", "unknown"},
                      FakeAnswer{"Empty", "exit 0", "unknown"},
                      FakeAnswer{"Words", "echo 'duration=12'", "unknown"},
                      FakeAnswer{"TwoNumbers", "echo 12; echo 13", "unknown"},
                      FakeAnswer{"Negative", "echo -5", "unknown"},
                      FakeAnswer{"Infinite", "echo inf", "unknown"},
                      FakeAnswer{"Failed", "echo 7260; exit 1", "unknown"},
                      FakeAnswer{"Estimated",
                                 "echo '[mp3 @ 0x1] Estimating duration from bitrate, this may be inaccurate' >&2; "
                                 "echo 7260",
                                 "unknown"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(ProbeTest, AProberThatHangsIsStoppedAtItsTimeOut)
{
    const auto input = folder / "entretien.ogg";
    writeBytes(input, "OggS");
    // The script ignores SIGTERM, and exec lets sleep keep the shell's pid, so the prober ends
    // only if the engine goes beyond a plain terminate request.
    const FakeTool prober{folder / "bin", "ffprobe", folder.path(), "trap '' TERM; exec sleep 1000"};
    auto s = settings();
    s.prober = prober.path();
    // A 200 ms time-out checked every 10 ms keeps the test short.
    s.probeTimeout = 200ms;
    s.pollInterval = 10ms;
    LocalEngine engine(s);
    EXPECT_EQ(describe(engine.probeDuration(input)), "unknown");
    // Exactly one prober was started, and its pid must have been reaped by the time probeDuration
    // returns.
    ASSERT_EQ(prober.pids().size(), 1u);
    EXPECT_TRUE(reaped(prober.pids()[0]));
    EXPECT_TRUE(workFolders(temporary).empty());
}

TEST_F(ProbeTest, CancellingStopsTheProberAndEveryLaterWork)
{
    const auto input = folder / "entretien.ogg";
    writeBytes(input, "OggS");
    const FakeTool prober{folder / "bin", "ffprobe", folder.path(),
                          "trap '' TERM; echo > \"$T/started\"; exec sleep 1000"};
    auto s = settings();
    s.prober = prober.path();
    s.pollInterval = 10ms;
    LocalEngine engine(s);
    // checkLength runs on another thread so this thread can cancel while the prober is alive.
    auto running = std::async(std::launch::async, [&] { return engine.checkLength(input); });
    // Waiting for the marker the script writes makes cancel land while the prober runs, not before
    // it starts.
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "started"); }));

    engine.cancel();
    EXPECT_EQ(outcome(running.get()), "cancelled");
    EXPECT_TRUE(reaped(prober.pids().at(0)));
    EXPECT_TRUE(workFolders(temporary).empty());

    // forget clears what the fake recorded, so started() below sees only later runs.
    prober.forget();
    // Cancellation is permanent for this engine: a later probe is refused without starting the
    // prober.
    EXPECT_EQ(describe(engine.probeDuration(input)), "cancelled");
    EXPECT_FALSE(prober.started());
}

} // namespace
} // namespace morvane
