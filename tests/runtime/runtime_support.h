#pragma once

// Helpers shared by the runtime tests: a private temporary folder, fake tools
// that record how they were started, a WAV writer, and questions about
// processes (alive, children of this process).

#include "local_error.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace morvane::runtimetest {

namespace fs = std::filesystem;

// The runtime's own folders are "morvane-…": the tests' folders are named
// apart, so that the checks for leftovers do not see them.
class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("runtime-test") {}
};
using testsupport::readBytes;
using testsupport::writeBytes;

// The lines of a file without their line breaks; none when it is missing.
inline std::optional<std::vector<std::string>> readLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Polls `condition` until it holds or `limit` has passed; says whether it held.
// For events this process cannot be told about (a file written by a child, a
// signalled process disappearing), never to order two events of its own.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A tool started by the code under test: a link to the recording helper
// program plus the shell script it becomes. The script starts with T set to
// the folder of the test (not of the tool).
class FakeTool {
public:
    FakeTool(const fs::path& folder, const std::string& name, const fs::path& testFolder, const std::string& body)
        : path_(folder / name)
    {
        fs::create_directories(folder);
        fs::create_symlink(MORVANE_FAKE_TOOL, path_);
        setBody(testFolder, body);
    }

    void setBody(const fs::path& testFolder, const std::string& body) const
    {
        writeBytes(file(".sh"), "T='" + testFolder.string() + "'\n" + body + "\n");
    }

    const fs::path& path() const { return path_; }
    // The arguments of its last start; none when it never started.
    std::optional<std::vector<std::string>> arguments() const { return readLines(file(".args")); }
    std::set<std::string> environment() const
    {
        const auto lines = readLines(file(".env"));
        return lines ? std::set<std::string>(lines->begin(), lines->end()) : std::set<std::string>{};
    }
    bool started() const { return fs::exists(file(".args")); }
    std::vector<pid_t> pids() const
    {
        std::vector<pid_t> result;
        if (const auto lines = readLines(file(".pids"))) {
            for (const auto& line : *lines)
                result.push_back(static_cast<pid_t>(std::stol(line)));
        }
        return result;
    }
    void forget() const
    {
        for (const char* suffix : {".args", ".env", ".pids"})
            fs::remove(file(suffix));
    }

private:
    fs::path file(const char* suffix) const
    {
        auto result = path_;
        result += suffix;
        return result;
    }

    fs::path path_;
};

// A 16 kHz mono 16-bit WAV file of `frames` frames: a 440 Hz sine of peak
// `amplitude` (1 = full scale) over the first `toneFrames` frames (all when
// negative), then zeros. The zeros are left as a hole in a sparse file, so
// two hours cost no disk space.
inline void writeWav(const fs::path& path, std::int64_t frames, double amplitude, std::int64_t toneFrames = -1)
{
    const auto dataBytes = static_cast<std::uint32_t>(frames * 2);
    std::string bytes;
    const auto put32 = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto put16 = [&](std::uint16_t value) {
        bytes.push_back(static_cast<char>(value & 0xFF));
        bytes.push_back(static_cast<char>(value >> 8));
    };
    bytes += "RIFF";
    put32(36 + dataBytes);
    bytes += "WAVEfmt ";
    put32(16);
    put16(1);      // PCM
    put16(1);      // mono
    put32(16000);  // frames per second
    put32(32000);  // bytes per second
    put16(2);      // bytes per frame
    put16(16);     // bits per sample
    bytes += "data";
    put32(dataBytes);
    const auto written = toneFrames < 0 ? frames : std::min(frames, toneFrames);
    for (std::int64_t n = 0; n < written; ++n) {
        const double value = amplitude * std::sin(2 * M_PI * 440.0 * static_cast<double>(n) / 16000.0);
        put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767.0))));
    }
    writeBytes(path, bytes);
    fs::resize_file(path, 44 + static_cast<std::uintmax_t>(dataBytes));
}

// The single-letter state of a process ('Z' for a zombie); none when there is
// no such process.
inline std::optional<char> processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return std::nullopt;
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return std::nullopt;
    return text[close + 2];
}

// True when no process has this id any more (it was reaped).
inline bool reaped(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// True while a process with this id runs (zombies do not run) and mentions
// `marker` in its command line or environment, so an unrelated process that
// reused the id is not mistaken for it.
inline bool runs(pid_t pid, const std::string& marker)
{
    const auto state = processState(pid);
    if (!state || *state == 'Z' || *state == 'X')
        return false;
    const auto base = "/proc/" + std::to_string(pid);
    for (const char* name : {"/cmdline", "/environ"}) {
        std::ifstream in(base + name, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (text.find(marker) != std::string::npos)
            return true;
    }
    return false;
}

// The running processes (zombies excluded) that mention `marker` in their
// command line or environment.
inline std::vector<pid_t> processesMentioning(const std::string& marker)
{
    std::vector<pid_t> found;
    std::error_code error;
    for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid != ::getpid() && runs(pid, marker))
            found.push_back(pid);
    }
    return found;
}

// The running processes (zombies excluded) of process group `group`.
inline std::vector<pid_t> livingMembersOfGroup(pid_t group)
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
        // After the command name: state, parent, group.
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

using testsupport::childrenOfThisProcess;
using testsupport::ScopedVariable;

// The entries of `folder` whose name starts with "morvane-" (the engines'
// work folders).
inline std::vector<std::string> workFolders(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        if (name.starts_with("morvane-"))
            names.push_back(name);
    }
    return names;
}


// What a result holds, for readable failures: "ok", "cancelled" or the message.
template <class Result>
std::string outcome(const Result& result)
{
    if (result)
        return "ok";
    return result.error().isCancellation() ? "cancelled" : result.error().errorDescription();
}

// A text of `count` characters cycling through one-, two-, three- and
// four-byte characters, each a character of its own.
inline std::string mixedText(std::size_t count, std::size_t shift = 0)
{
    static const char* const pieces[] = {"a", "é", "€", "\xF0\x9F\x98\x80", "z", "ß", "\xE6\xBC\xA2", "0"};
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += pieces[(i + shift) % 8];
    return text;
}

} // namespace morvane::runtimetest
