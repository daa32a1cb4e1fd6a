// What the transcription engine costs around a tool that misbehaves: the
// peak memory of this process when the speech tool writes a huge log, text
// output or JSON output, and how often helpers the tool left behind survive
// it. Stand-in tools are shell scripts; no real model is needed.
//
//   tool_output_bench memory <log|text|json> <work folder> [MiB, default 1024]
//       one transcription whose tool writes that much: to its log (then
//       fails), to its text output, or to its JSON output; prints the peak
//       resident memory of this process (getrusage) and the outcome. Run each
//       case in a process of its own: the peak is the process's.
//   tool_output_bench orphans <work folder> [rounds, default 100]
//       rounds of a transcription whose tool starts a sleeping helper in the
//       background and exits 0; prints in how many rounds a process of the
//       tool's group was still running one second after transcribe returned.

#include "local_engine.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "tool_output_bench: %s\n", message.c_str());
    std::exit(1);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        die("cannot write " + path.string());
}

void writeScript(const fs::path& path, const std::string& body)
{
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// One second of a 440 Hz tone, 16 kHz mono 16-bit.
void writeTone(const fs::path& path)
{
    constexpr std::uint32_t frames = 16000;
    std::string bytes = "RIFF";
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(36 + frames * 2, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(frames * 2, 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const auto value = std::lround(16000.0 * std::sin(2 * M_PI * 440.0 * n / 16000.0));
        put(static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
    }
    writeFile(path, bytes);
}

// A file of `bytes` bytes: `head`, then `unit` repeated, then `tail`.
void writeLarge(const fs::path& path, std::uint64_t bytes, const std::string& head, const std::string& unit,
                const std::string& tail)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
    std::string block;
    while (block.size() < (1u << 20))
        block += unit;
    std::uint64_t written = head.size();
    while (written + block.size() + tail.size() <= bytes) {
        out << block;
        written += block.size();
    }
    while (written + unit.size() + tail.size() <= bytes) {
        out << unit;
        written += unit.size();
    }
    out << tail;
    if (!out)
        die("cannot write " + path.string());
}

struct Fixture {
    fs::path folder;
    fs::path converter;
    fs::path engine;
    fs::path model;
    fs::path audio;
};

Fixture prepare(const fs::path& work, const std::string& engineBody)
{
    Fixture f;
    f.folder = work;
    fs::create_directories(work / "tmp");
    f.audio = work / "tone.wav";
    writeTone(f.audio);
    f.model = work / "model.bin";
    writeFile(f.model, "model");
    // The converter's output path is its last argument.
    f.converter = work / "converter";
    writeScript(f.converter, "for a; do last=$a; done; cp '" + f.audio.string() + "' \"$last\"");
    // whisper-cli stands in: its output base path is its tenth argument.
    f.engine = work / "whisper-cli";
    writeScript(f.engine, "base=${10}\n" + engineBody);
    return f;
}

LocalResult<Recognition> transcribeWith(const Fixture& f)
{
    EngineSettings settings;
    settings.converter = f.converter;
    settings.temporaryFolder = f.folder / "tmp";
    LocalEngine engine(settings);
    return engine.transcribe(f.audio, f.engine, f.model, "fr", "");
}

std::string outcome(const LocalResult<Recognition>& result)
{
    if (result) {
        std::ostringstream out;
        out << "ok, " << result->text.size() << " bytes of text, " << result->segments.size() << " segments";
        return out.str();
    }
    auto message = result.error().isCancellation() ? std::string("cancelled") : result.error().errorDescription();
    if (message.size() > 160)
        message = message.substr(0, 160) + "…";
    return message;
}

int memory(const std::string& which, const fs::path& work, std::uint64_t mebibytes)
{
    const std::uint64_t bytes = mebibytes << 20;
    std::string body;
    if (which == "log") {
        body = "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' 'x'; exit 1";
    } else if (which == "text") {
        const auto big = work / "big.txt";
        if (!fs::exists(big) || fs::file_size(big) != bytes)
            writeLarge(big, bytes, "", "Bonjour, je m’appelle Claire. ", "\n");
        body = "cp '" + big.string() + "' \"$base.txt\"; echo '{\"transcription\":[]}' > \"$base.json\"; exit 0";
    } else if (which == "json") {
        const auto big = work / "big.json";
        if (!fs::exists(big) || fs::file_size(big) != bytes)
            writeLarge(big, bytes, "{\"transcription\":[",
                       "{\"offsets\":{\"from\":0,\"to\":900},\"text\":\" Bonjour, je m’appelle Claire.\"},",
                       "{\"offsets\":{\"from\":0,\"to\":900},\"text\":\" Fin.\"}]}");
        body = "echo ' Bonjour.' > \"$base.txt\"; cp '" + big.string() + "' \"$base.json\"; exit 0";
    } else {
        die("unknown case " + which);
    }
    const auto f = prepare(work / which, body);
    const auto before = std::chrono::steady_clock::now();
    const auto result = transcribeWith(f);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%s of %llu MiB: peak resident memory %.0f MiB, %.1f s\n  outcome: %s\n", which.c_str(),
                static_cast<unsigned long long>(mebibytes), static_cast<double>(usage.ru_maxrss) / 1024.0, seconds,
                outcome(result).c_str());
    return 0;
}

// The running processes (zombies excluded) of a process group.
std::vector<pid_t> livingMembers(pid_t group)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "stat");
        std::string text;
        if (!std::getline(in, text))
            continue;
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 1));
        char state = 0;
        long parent = 0;
        long processGroup = 0;
        if (fields >> state >> parent >> processGroup && processGroup == group && state != 'Z' && state != 'X')
            found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

int orphans(const fs::path& work, int rounds)
{
    const auto pidFile = work / "orphans" / "tool.pid";
    const auto f = prepare(work / "orphans", "echo $$ > '" + pidFile.string()
                                                 + "'\nsleep 30 &\n"
                                                   "echo ' Bonjour.' > \"$base.txt\"\n"
                                                   "echo '{\"transcription\":[]}' > \"$base.json\"\nexit 0");
    int survived = 0;
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto result = transcribeWith(f);
        if (!result) {
            ++failed;
            continue;
        }
        std::ifstream in(pidFile);
        pid_t group = 0;
        in >> group;
        // Give a signalled helper the time to disappear.
        auto living = livingMembers(group);
        for (int i = 0; i < 100 && !living.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            living = livingMembers(group);
        }
        if (!living.empty()) {
            ++survived;
            ::kill(-group, SIGKILL);
        }
    }
    std::printf("orphans: %d of %d rounds left a running process in the tool's group (%d rounds failed)\n", survived,
                rounds, failed);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        die("usage: tool_output_bench memory <log|text|json> <work> [MiB] | orphans <work> [rounds]");
    const std::string mode = argv[1];
    if (mode == "memory" && argc >= 4)
        return memory(argv[2], argv[3], argc > 4 ? std::stoull(argv[4]) : 1024);
    if (mode == "orphans")
        return orphans(argv[2], argc > 3 ? std::stoi(argv[3]) : 100);
    die("unknown mode " + mode);
}
