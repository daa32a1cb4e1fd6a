#pragma once

// What the tests against the real tools share: the tool and model paths the
// ctest setup prepared, a private temporary folder, commands run to make
// audio (espeak-ng, ffmpeg), and the children of this process.

#include "local_error.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace morvane::realtools {

namespace fs = std::filesystem;

// A file the ctest setup prepared, named by an environment variable. The
// tests run through `ctest -L realtools`, which sets them.
inline fs::path prepared(const char* variable)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(variable) + " is not set: run these tests with ctest -L realtools");
    const fs::path path(value);
    if (!fs::exists(path))
        throw std::runtime_error(std::string(variable) + "=" + path.string() + " does not exist");
    return path;
}

class TempFolder : public testsupport::TempFolder {
public:
    TempFolder() : testsupport::TempFolder("real-tools-test") {}
};
using testsupport::mustRun;
using testsupport::readBytes;
using testsupport::runCommand;
using testsupport::writeBytes;

// French speech from espeak-ng, as it writes it (22 050 Hz mono WAV).
inline void speakFrench(const fs::path& wav, const std::string& sentence)
{
    mustRun({"espeak-ng", "-v", "fr", "-w", wav.string(), sentence}, wav.string() + ".log");
}

using testsupport::childrenOfThisProcess;
using testsupport::ScopedVariable;

// The child of this process that runs `program` (after its exec), if any.
inline std::optional<pid_t> childRunning(const fs::path& program)
{
    std::error_code error;
    const auto wanted = fs::canonical(program, error);
    for (const pid_t pid : childrenOfThisProcess()) {
        const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe == wanted)
            return pid;
    }
    return std::nullopt;
}

// The entries of a folder, by name.
inline std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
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


} // namespace morvane::realtools
