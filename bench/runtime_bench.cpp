// Speed of the transcription engine's own work around the external tools.
//
//   runtime_bench <work folder> <repetitions> <whisper-cli> <speech model>
//
// Measures, as medians over the repetitions:
//   - the loudness check (measureAudio) of a two-hour 16 kHz mono 16-bit WAV
//     (about 230 MB, generated once in the work folder: a tone under noise)
//     against a plain sequential read() of the same file in 1 MiB blocks, both
//     with the file in the page cache;
//   - the conversion of a ten-minute AAC recording in M4A (generated once from
//     espeak-ng speech) by /usr/bin/ffmpeg with the engine's arguments;
//   - the engine's own share of a transcription: LocalEngine::transcribe of a
//     30-second recording with the real tools, less the time the converter and
//     the speech tool ran within it (timed around each tool by this program,
//     standing in for both), as a share of the whole.
// Prints one line per measure ("name: value (goal ≤ x)" where there is a goal)
// and indented details. The speech model may be a tiny random one: only the
// time around the tool counts.

#include "audio_file.h"
#include "local_engine.h"
#include "test_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

using namespace morvane;
using testsupport::mustRun;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int sampleRate = 16000;
constexpr std::int64_t twoHoursFrames = std::int64_t{7200} * sampleRate;
const char* const sentence = "Bonjour, merci d’avoir accepté cet entretien. Pouvez-vous me raconter votre "
                             "dernier achat en ligne, et ce qui vous a fait hésiter ?";

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "runtime_bench: %s\n", message.c_str());
    std::exit(1);
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double timed(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return seconds(Clock::now() - start);
}


// The converter's arguments, as the engine gives them.
std::vector<std::string> conversion(const fs::path& input, const fs::path& output)
{
    return {"/usr/bin/ffmpeg", "-nostdin", "-y",     "-i",           input.string(), "-ar", "16000",
            "-ac",             "1",        "-c:a",   "pcm_s16le",    "-fflags",      "+bitexact",
            "-map_metadata",   "-1",       "-f",     "wav",          output.string()};
}

// ---------------------------------------------------------------------------
// Inputs, generated once and kept in the work folder.

void putWavHeader(std::ofstream& out, std::int64_t frames)
{
    const auto data = static_cast<std::uint32_t>(frames * 2);
    const auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&](std::uint16_t value) {
        out.put(static_cast<char>(value & 0xFF));
        out.put(static_cast<char>(value >> 8));
    };
    out.write("RIFF", 4);
    put32(36 + data);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(1);
    put32(sampleRate);
    put32(sampleRate * 2);
    put16(2);
    put16(16);
    out.write("data", 4);
    put32(data);
}

// Two hours of a 220 Hz tone at a tenth of full scale under uniform noise.
fs::path twoHourWav(const fs::path& work)
{
    const auto path = work / "two-hours.wav";
    std::error_code error;
    if (fs::file_size(path, error) == 44 + static_cast<std::uintmax_t>(twoHoursFrames) * 2)
        return path;
    std::fprintf(stderr, "runtime_bench: writing %s (about 230 MB)…\n", path.c_str());
    const auto partial = work / "two-hours.wav.partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        putWavHeader(out, twoHoursFrames);
        std::vector<std::int16_t> block(1 << 16);
        std::uint32_t noise = 12345;
        for (std::int64_t frame = 0; frame < twoHoursFrames;) {
            const auto count = static_cast<std::size_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), twoHoursFrames - frame));
            for (std::size_t i = 0; i < count; ++i, ++frame) {
                noise = noise * 1664525u + 1013904223u;
                const double value = 0.1 * std::sin(2 * M_PI * 220.0 * static_cast<double>(frame) / sampleRate)
                                     + 0.01 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
                block[i] = static_cast<std::int16_t>(std::lround(value * 32767.0));
            }
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(count * 2));
        }
        if (!out.flush())
            die("cannot write " + partial.string());
    }
    fs::rename(partial, path);
    return path;
}

// espeak-ng speech repeated to `length` seconds, encoded by ffmpeg with
// `codec` into `name`.
fs::path spokenRecording(const fs::path& work, const std::string& name, int length,
                         const std::vector<std::string>& codec)
{
    const auto path = work / name;
    if (fs::exists(path))
        return path;
    const auto speech = work / "speech.wav";
    if (!fs::exists(speech))
        mustRun({"espeak-ng", "-v", "fr", "-w", speech.string(), sentence}, work / "espeak.log");
    const auto partial = work / ("partial-" + name);
    std::vector<std::string> command{"ffmpeg", "-nostdin", "-y", "-stream_loop", "-1", "-i", speech.string(),
                                     "-t", std::to_string(length)};
    command.insert(command.end(), codec.begin(), codec.end());
    command.push_back(partial.string());
    mustRun(command, work / "encode.log");
    fs::rename(partial, path);
    return path;
}

// ---------------------------------------------------------------------------

std::int64_t plainRead(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        die("cannot open " + path.string());
    std::vector<char> buffer(1 << 20);
    std::int64_t total = 0;
    for (;;) {
        const auto got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            die("cannot read " + path.string());
        if (got == 0)
            break;
        total += got;
    }
    ::close(fd);
    return total;
}

void line(const char* name, const char* format, double value, double goal = -1)
{
    std::printf("%s: ", name);
    std::printf(format, value);
    if (goal >= 0)
        std::printf(" (goal ≤ %.1f)%s", goal, value <= goal ? "" : "  MISSED");
    std::printf("\n");
}

void loudness(const fs::path& work, int repetitions)
{
    const auto wav = twoHourWav(work);
    // Both start from the page cache.
    plainRead(wav);
    AudioMeasure measured;
    std::vector<double> plain;
    std::vector<double> check;
    for (int i = 0; i < repetitions; ++i) {
        plain.push_back(timed([&] { plainRead(wav); }));
        check.push_back(timed([&] {
            auto result = measureAudio(wav);
            if (!result)
                die(result.error().errorDescription());
            measured = *result;
        }));
    }
    const double ratio = median(check) / median(plain);
    line("loudness check / plain read", "%.2f", ratio, 1.5);
    std::printf("  %.0f MB, %lld frames: loudness check %.0f ms (RMS %.4f), plain read %.0f ms\n",
                static_cast<double>(fs::file_size(wav)) / 1e6, static_cast<long long>(measured.framesRead),
                median(check) * 1e3, measured.rms, median(plain) * 1e3);
}

void conversionTime(const fs::path& work, int repetitions)
{
    const auto m4a = spokenRecording(work, "ten-minutes.m4a", 600, {"-c:a", "aac"});
    const auto output = work / "converted.wav";
    std::vector<double> times;
    for (int i = 0; i < repetitions; ++i)
        times.push_back(timed([&] { mustRun(conversion(m4a, output), work / "convert.log"); }));
    line("conversion of a 10-minute M4A", "%.2f s", median(times));
    std::printf("  %.0f× faster than real time; %.1f MB of AAC to %.1f MB of WAV\n", 600.0 / median(times),
                static_cast<double>(fs::file_size(m4a)) / 1e6, static_cast<double>(fs::file_size(output)) / 1e6);
}

// The bench program stands in for the two tools (as links named "ffmpeg" and
// "whisper-cli"): it runs the real tool named in its environment, which the
// engine passes on, and appends the tool's start and end (steady clock, the
// same for every process) to a file.
const char* const realConverterVariable = "MORVANE_BENCH_REAL_CONVERTER";
const char* const realSpeechToolVariable = "MORVANE_BENCH_REAL_SPEECH_TOOL";
const char* const childTimesVariable = "MORVANE_BENCH_CHILD_TIMES";

int timeChild(const char* variable, char** argv)
{
    const char* real = std::getenv(variable);
    const char* times = std::getenv(childTimesVariable);
    if (real == nullptr || times == nullptr)
        die(std::string(variable) + " and " + childTimesVariable + " must be set");
    argv[0] = const_cast<char*>(real);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (::posix_spawn(&pid, real, nullptr, nullptr, argv, environ) != 0)
        die(std::string("cannot start ") + real);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            die("waitpid failed");
    }
    const auto end = Clock::now();
    std::ofstream(times, std::ios::app) << start.time_since_epoch().count() << ' ' << end.time_since_epoch().count()
                                        << '\n';
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The total time the tools ran, from the file the stand-ins wrote.
double childSeconds(const fs::path& times, std::size_t expected)
{
    std::ifstream in(times);
    Clock::rep start = 0;
    Clock::rep end = 0;
    std::size_t count = 0;
    double total = 0;
    while (in >> start >> end) {
        total += seconds(Clock::duration(end - start));
        ++count;
    }
    if (count != expected)
        die("expected " + std::to_string(expected) + " tool runs in " + times.string());
    return total;
}

void engineOverhead(const fs::path& work, int repetitions, const fs::path& whisper, const fs::path& model)
{
    const auto recording = spokenRecording(work, "thirty-seconds.wav", 30, {"-c:a", "pcm_s16le"});
    const auto temporary = work / "engine";
    const auto standIns = work / "stand-ins";
    const auto times = work / "tool-times.txt";
    fs::remove_all(standIns);
    fs::create_directories(standIns);
    fs::create_directories(temporary);
    const auto self = fs::read_symlink("/proc/self/exe");
    fs::create_symlink(self, standIns / "ffmpeg");
    fs::create_symlink(self, standIns / "whisper-cli");
    ::setenv(realConverterVariable, "/usr/bin/ffmpeg", 1);
    ::setenv(realSpeechToolVariable, fs::absolute(whisper).c_str(), 1);
    ::setenv(childTimesVariable, times.c_str(), 1);

    EngineSettings settings;
    settings.temporaryFolder = temporary;
    settings.converter = standIns / "ffmpeg";
    std::vector<double> totals;
    std::vector<double> tools;
    std::vector<double> shares;
    std::string outcome;
    for (int i = 0; i < repetitions; ++i) {
        fs::remove(times);
        const double total = timed([&] {
            LocalEngine engine(settings);
            auto result = engine.transcribe(recording, standIns / "whisper-cli", model, "fr", "");
            outcome = result ? std::to_string(result->segments.size()) + " segments"
                             : result.error().errorDescription();
            // A random model may recognise nothing; both tools ran all the same.
            if (!result && result.error().errorDescription().rfind("Aucun texte reconnu", 0) != 0)
                die("transcription failed: " + outcome);
        });
        const double tool = childSeconds(times, 2);
        totals.push_back(total);
        tools.push_back(tool);
        shares.push_back(100.0 * (total - tool) / total);
    }
    line("engine overhead / transcription", "%.1f %%", median(shares));
    std::printf("  30 s recording (%s): transcribe %.0f ms, of which the converter and the speech tool ran "
                "%.0f ms (medians)\n",
                outcome.c_str(), median(totals) * 1e3, median(tools) * 1e3);
}

} // namespace

int main(int argc, char** argv)
{
    const auto name = fs::path(argv[0]).filename();
    if (name == "ffmpeg")
        return timeChild(realConverterVariable, argv);
    if (name == "whisper-cli")
        return timeChild(realSpeechToolVariable, argv);
    if (argc != 5)
        die("usage: runtime_bench <work folder> <repetitions> <whisper-cli> <speech model>");
    const fs::path work = fs::absolute(argv[1]);
    const int repetitions = std::max(1, std::atoi(argv[2]));
    fs::create_directories(work);
    loudness(work, repetitions);
    conversionTime(work, repetitions);
    engineOverhead(work, repetitions, argv[3], argv[4]);
    return 0;
}
