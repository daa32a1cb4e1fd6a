#pragma once

#include "local_error.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What a child process is started with.
struct SpawnOptions {
    std::filesystem::path executable;
    // Arguments after the program name.
    std::vector<std::string> arguments;
    // The complete environment, as "NAME=value" entries.
    std::vector<std::string> environment;
    // The folder the child starts in; unchanged when empty.
    std::filesystem::path workingDirectory;
    // Descriptors given to the child as its standard output and error; the
    // null device when negative. Standard input is always the null device.
    int standardOutput = -1;
    int standardError = -1;
    // Background work: the child runs with nice +10 and SCHED_BATCH.
    bool lowered = false;
    // The largest file the child, and whatever it starts, may write (its log
    // and outputs included): a write past it fails with EFBIG (SIGXFSZ is
    // ignored). No limit when absent.
    std::optional<std::uint64_t> maximumFileBytes;
};

// How the child's exit was observed.
struct ExitStatus {
    // The exit code, or the signal number when a signal ended the child.
    int code = 0;
    bool signaled = false;
};

// A running child process, in a process group of its own. Move-only; the
// handle stops (terminate, wait, kill) and reaps its child on destruction, so
// no child outlives its owner. Once the child has exited, however it ended,
// whatever is left of its process group is killed before it is reaped. Its operations may be called from several
// threads at once (one waiting, another stopping).
class ChildProcess {
public:
    static constexpr std::chrono::milliseconds defaultStopGrace{150};

    static LocalResult<ChildProcess> spawn(const SpawnOptions& options);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    bool valid() const { return state_ != nullptr; }
    pid_t pid() const { return state_ ? state_->pid : -1; }

    // True until the child has exited (does not reap it).
    bool running();
    // Waits for the child to exit and reaps it; returns its status. Safe to
    // call again afterwards.
    ExitStatus wait();
    // Asks the process group to terminate, gives it `grace` to do so, kills
    // what is left and reaps the child. Harmless on an exited child.
    ExitStatus stop(std::chrono::milliseconds grace = defaultStopGrace);

private:
    struct State {
        pid_t pid = -1;
        std::mutex lock;
        // Set once the child is reaped; its pid may then belong to another.
        std::optional<ExitStatus> status;
    };

    explicit ChildProcess(pid_t pid);
    void signalGroup(int signal);
    void reap();

    std::unique_ptr<State> state_;
};

// This process's environment as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

} // namespace morvane
