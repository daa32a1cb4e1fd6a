#include "child_process.h"

#include "file_errors.h"
#include "unique_fd.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace morvane {

namespace {

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

ExitStatus decode(int status)
{
    if (WIFSIGNALED(status))
        return {WTERMSIG(status), true};
    return {WEXITSTATUS(status), false};
}

// Everything the child needs, prepared before the fork: between fork and exec
// the child of a threaded process may only make system calls.
struct Launch {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* folder = nullptr;
    int input = -1;
    int output = -1;
    int error = -1;
    int report = -1;
    bool lowered = false;
    bool limited = false;
    rlimit fileLimit{};
};

// In the child: reports errno through the pipe and ends.
[[noreturn]] void failInChild(int report)
{
    const int code = errno;
    ssize_t written = 0;
    do {
        written = ::write(report, &code, sizeof code);
    } while (written < 0 && errno == EINTR);
    ::_exit(127);
}

// In the child, after fork: a process group of its own, default signal
// dispositions and an empty mask, its standard streams, limits and priority,
// then the program. System calls only.
[[noreturn]] void becomeChild(const Launch& launch)
{
    if (::setpgid(0, 0) != 0)
        failInChild(launch.report);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP)
            ::sigaction(number, &standard, nullptr);
    }
    if (launch.limited) {
        // A write past the limit fails with EFBIG instead of killing the
        // writer: the tool goes on with a shorter log, and an output that
        // reached the limit is refused when it is read.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, nullptr);
        if (::setrlimit(RLIMIT_FSIZE, &launch.fileLimit) != 0)
            failInChild(launch.report);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Copies above the standard numbers first, so that no source is
    // overwritten before it is copied.
    int sources[3] = {launch.input, launch.output, launch.error};
    for (int& source : sources) {
        source = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
        if (source < 0)
            failInChild(launch.report);
    }
    for (int target = 0; target < 3; ++target) {
        if (::dup2(sources[target], target) < 0)
            failInChild(launch.report);
    }
    if (launch.folder != nullptr && ::chdir(launch.folder) != 0)
        failInChild(launch.report);
    if (launch.lowered) {
        // The batch class and nice +10, set before the program starts threads
        // of its own (they inherit both).
        const sched_param parameters{};
        ::sched_setscheduler(0, SCHED_BATCH, &parameters);
        ::setpriority(PRIO_PROCESS, 0, 10);
    }
    ::execve(launch.path, launch.argv, launch.envp);
    failInChild(launch.report);
}

} // namespace

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

LocalResult<ChildProcess> ChildProcess::spawn(const SpawnOptions& options)
{
    // fork and exec rather than posix_spawn: the file size limit must be set
    // in the child itself, between the two (setting it afterwards would race
    // with the program's first writes).
    const UniqueFd input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const UniqueFd discard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!input || !discard)
        return LocalError::from(fileError("préparer le lancement de", options.executable, errno));
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return LocalError::from(fileError("préparer le lancement de", options.executable, errno));
    const UniqueFd reportRead(pipeFds[0]);
    UniqueFd reportWrite(pipeFds[1]);

    std::vector<std::string> argv;
    argv.push_back(options.executable.string());
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    auto environment = options.environment;
    auto argvPointers = pointers(argv);
    auto environmentPointers = pointers(environment);
    const auto path = options.executable.string();
    const auto folder = options.workingDirectory.string();

    Launch launch;
    launch.path = path.c_str();
    launch.argv = argvPointers.data();
    launch.envp = environmentPointers.data();
    launch.folder = folder.empty() ? nullptr : folder.c_str();
    launch.input = input.get();
    launch.output = options.standardOutput >= 0 ? options.standardOutput : discard.get();
    launch.error = options.standardError >= 0 ? options.standardError : discard.get();
    launch.report = reportWrite.get();
    launch.lowered = options.lowered;
    if (options.maximumFileBytes) {
        launch.limited = true;
        launch.fileLimit.rlim_cur = static_cast<rlim_t>(*options.maximumFileBytes);
        launch.fileLimit.rlim_max = static_cast<rlim_t>(*options.maximumFileBytes);
    }

    const pid_t pid = ::fork();
    if (pid < 0)
        return LocalError::from(fileError("lancer", options.executable, errno));
    if (pid == 0)
        becomeChild(launch);
    // The parent sets the group too, so that it exists whichever runs first.
    ::setpgid(pid, pid);
    ChildProcess child(pid);
    reportWrite.reset();
    // The pipe closes at exec, or carries the errno of the step that failed.
    int code = 0;
    ssize_t got = 0;
    do {
        got = ::read(reportRead.get(), &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof code)) {
        child.wait();
        child.state_.reset();
        return LocalError::from(fileError("lancer", options.executable, code));
    }
    return child;
}

ChildProcess::ChildProcess(pid_t pid) : state_(std::make_unique<State>())
{
    state_->pid = pid;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept
{
    if (this != &other) {
        if (valid())
            stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

ChildProcess::~ChildProcess()
{
    if (valid())
        stop();
}

bool ChildProcess::running()
{
    if (!valid())
        return false;
    std::lock_guard guard(state_->lock);
    if (state_->status)
        return false;
    // Look without reaping, so the pid and the process group stay reserved
    // until the child is reaped under the lock.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        if (errno != EINTR)
            return false;
    }
    return info.si_pid == 0;
}

void ChildProcess::reap()
{
    std::lock_guard guard(state_->lock);
    if (state_->status)
        return;
    // The leader has exited (it is a zombie until reaped just below, so its
    // group id cannot belong to anyone else yet). Helpers it left in its group
    // go now, whether it ended by itself or was stopped: nothing the tool
    // started outlives it.
    ::kill(-state_->pid, SIGKILL);
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(state_->pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    state_->status = result == state_->pid ? decode(status) : ExitStatus{-1, false};
}

ExitStatus ChildProcess::wait()
{
    if (!valid())
        return {};
    {
        // Already reaped: its process id may belong to another child by now.
        std::lock_guard guard(state_->lock);
        if (state_->status)
            return *state_->status;
    }
    // Block until the child has exited, without reaping and without the lock,
    // so another thread can still signal it meanwhile.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    reap();
    std::lock_guard guard(state_->lock);
    return *state_->status;
}

void ChildProcess::signalGroup(int signal)
{
    std::lock_guard guard(state_->lock);
    if (state_->status)
        return;
    // The leader is not reaped yet, so its group id cannot have been reused.
    if (::kill(-state_->pid, signal) != 0)
        ::kill(state_->pid, signal);
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (!valid())
        return {};
    if (running()) {
        signalGroup(SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Whatever the leader did, helpers it started in its group go too.
    signalGroup(SIGKILL);
    return wait();
}

} // namespace morvane
