#include "child_process.h"

#include "file_errors.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace morvane {

namespace {

// posix_spawn's file actions and attributes, released on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    bool actionsReady = false;
    bool attributesReady = false;

    SpawnSetup() = default;
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup()
    {
        if (actionsReady)
            posix_spawn_file_actions_destroy(&actions);
        if (attributesReady)
            posix_spawnattr_destroy(&attributes);
    }
};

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
    SpawnSetup setup;
    int error = posix_spawn_file_actions_init(&setup.actions);
    setup.actionsReady = error == 0;
    if (error == 0) {
        error = posix_spawnattr_init(&setup.attributes);
        setup.attributesReady = error == 0;
    }
    if (error == 0)
        error = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const auto redirect = [&](int fd, int target) {
        if (error != 0)
            return;
        error = fd >= 0 ? posix_spawn_file_actions_adddup2(&setup.actions, fd, target)
                        : posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", O_WRONLY, 0);
    };
    redirect(options.standardOutput, STDOUT_FILENO);
    redirect(options.standardError, STDERR_FILENO);
    if (error == 0 && !options.workingDirectory.empty())
        error = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());

    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (error == 0)
        error = posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if (error == 0)
        error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (error == 0)
        error = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (error == 0)
        error = posix_spawnattr_setflags(&setup.attributes, flags);
    if (error != 0)
        return LocalError::from(fileError("préparer le lancement de", options.executable, error));

    std::vector<std::string> argv;
    argv.push_back(options.executable.string());
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    auto environment = options.environment;
    auto argvPointers = pointers(argv);
    auto environmentPointers = pointers(environment);

    pid_t pid = -1;
    error = posix_spawn(&pid, options.executable.c_str(), &setup.actions, &setup.attributes, argvPointers.data(),
                        environmentPointers.data());
    if (error != 0)
        return LocalError::from(fileError("lancer", options.executable, error));
    ChildProcess child(pid);
    if (options.lowered) {
        // glibc's posix_spawnattr_setschedpolicy accepts only SCHED_OTHER,
        // SCHED_FIFO and SCHED_RR: the batch class is set on the started child,
        // before it starts threads of its own (they inherit it).
        const sched_param parameters{};
        ::sched_setscheduler(pid, SCHED_BATCH, &parameters);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 10);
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
    // A stop under way on another thread would find the leader reaped and
    // spare its helpers: they go now.
    if (state_->stopping)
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
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
    }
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
