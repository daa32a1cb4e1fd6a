#include "child_process.h"

#include "runtime_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

namespace morvane {
namespace {

using namespace runtimetest;
using namespace std::chrono_literals;

// The child of a shell command line, started with this process's environment
// unless the options say otherwise; an empty handle (and a failure) when the
// start fails.
ChildProcess startShell(const std::string& command, SpawnOptions options = {})
{
    options.executable = "/bin/sh";
    options.arguments.insert(options.arguments.begin(), {"-c", command, "sh"});
    if (options.environment.empty())
        options.environment = currentEnvironment();
    auto child = ChildProcess::spawn(options);
    if (!child) {
        ADD_FAILURE() << "cannot start: " << child.error().errorDescription();
        return {};
    }
    return std::move(child.value());
}

pid_t readPid(const fs::path& path)
{
    return static_cast<pid_t>(std::stol(readBytes(path)));
}

void expectStatus(const ExitStatus& status, int code, bool signaled)
{
    EXPECT_EQ(status.code, code);
    EXPECT_EQ(status.signaled, signaled);
}

TEST(ChildProcess, StartsWithItsArgumentsEnvironmentFolderAndOutputs)
{
    TempFolder folder;
    const FakeTool tool(folder.path(), "tool", folder.path(),
                        "printf 'folder:%s\\n' \"$(pwd)\"\n"
                        "echo 'to error' >&2\n"
                        "if read -r line; then echo \"input:$line\"; else echo 'input:none'; fi\n"
                        "printf 'stdin:%s\\n' \"$(readlink /proc/$$/fd/0)\"\n"
                        "exit 0");
    fs::create_directory(folder / "work");
    const int out = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);

    SpawnOptions options;
    options.executable = tool.path();
    options.arguments = {"un", "deux mots", "", "é€😀", "--clé=valeur"};
    options.environment = {"PATH=/usr/bin:/bin", "MORVANE_A=1", "MORVANE_B=deux mots"};
    options.workingDirectory = folder / "work";
    options.standardOutput = out;
    options.standardError = err;
    auto child = ChildProcess::spawn(options);
    ::close(out);
    ::close(err);
    ASSERT_TRUE(child) << child.error().errorDescription();
    expectStatus(child->wait(), 0, false);

    EXPECT_EQ(tool.arguments(), options.arguments);
    EXPECT_EQ(tool.environment(), std::set<std::string>(options.environment.begin(), options.environment.end()));
    EXPECT_EQ(readBytes(folder / "out"), "folder:" + (folder / "work").string() + "\ninput:none\nstdin:/dev/null\n");
    EXPECT_EQ(readBytes(folder / "err"), "to error\n");
}

struct ExitCase {
    const char* name;
    const char* command;
    int code;
    bool signaled;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class ChildExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, ReportsHowTheChildEnded)
{
    const auto& c = GetParam();
    auto child = startShell(c.command);
    ASSERT_TRUE(child.valid());
    const pid_t pid = child.pid();
    expectStatus(child.wait(), c.code, c.signaled);
    EXPECT_TRUE(reaped(pid));
    // Asking again gives the same answer, and stopping an ended child is harmless.
    expectStatus(child.wait(), c.code, c.signaled);
    expectStatus(child.stop(), c.code, c.signaled);
}

INSTANTIATE_TEST_SUITE_P(Statuses, ChildExit,
                         ::testing::Values(ExitCase{"Success", "exit 0", 0, false},
                                           ExitCase{"Failure", "exit 3", 3, false},
                                           ExitCase{"Highest", "exit 255", 255, false},
                                           ExitCase{"Terminated", "kill -TERM $$", SIGTERM, true},
                                           ExitCase{"Killed", "kill -KILL $$", SIGKILL, true},
                                           ExitCase{"UserSignal", "kill -USR1 $$", SIGUSR1, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// Restores this process's handling of SIGTERM and the calling thread's signal
// mask when it goes.
class SignalChanges {
public:
    SignalChanges()
    {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGTERM, &ignore, &oldAction_);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &oldMask_);
    }
    SignalChanges(const SignalChanges&) = delete;
    SignalChanges& operator=(const SignalChanges&) = delete;
    ~SignalChanges()
    {
        ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
        ::sigaction(SIGTERM, &oldAction_, nullptr);
    }

private:
    struct sigaction oldAction_ {};
    sigset_t oldMask_{};
};

TEST(ChildProcess, ChildHasDefaultSignalsWhateverItsParentIgnoresOrBlocks)
{
    const SignalChanges changes;
    // A shell started with SIGTERM ignored could not be terminated at all.
    auto terminated = startShell("kill -TERM $$; exit 0");
    ASSERT_TRUE(terminated.valid());
    expectStatus(terminated.wait(), SIGTERM, true);
    auto signalled = startShell("kill -USR1 $$; exit 0");
    ASSERT_TRUE(signalled.valid());
    expectStatus(signalled.wait(), SIGUSR1, true);
}

enum class Program { missing, folder, notExecutable, executable };

struct SpawnFailureCase {
    const char* name;
    Program program;
    bool missingWorkingFolder;
};

void PrintTo(const SpawnFailureCase& c, std::ostream* out) { *out << c.name; }

class ChildSpawnFailure : public ::testing::TestWithParam<SpawnFailureCase> {};

TEST_P(ChildSpawnFailure, IsAFrenchSentenceNamingTheProgram)
{
    TempFolder folder;
    const auto& c = GetParam();
    SpawnOptions options;
    switch (c.program) {
    case Program::missing:
        options.executable = folder / "missing-tool";
        break;
    case Program::folder:
        options.executable = folder.path();
        break;
    case Program::notExecutable:
        options.executable = folder / "plain-file";
        writeBytes(options.executable, "#!/bin/sh\nexit 0\n");
        fs::permissions(options.executable, fs::perms::owner_read | fs::perms::owner_write);
        break;
    case Program::executable:
        options.executable = "/bin/true";
        break;
    }
    if (c.missingWorkingFolder)
        options.workingDirectory = folder / "missing-folder";
    options.environment = currentEnvironment();
    const auto child = ChildProcess::spawn(options);
    ASSERT_FALSE(child);
    EXPECT_FALSE(child.error().isCancellation());
    EXPECT_TRUE(child.error().errorDescription().starts_with("Impossible de lancer « " + options.executable.string()
                                                             + " » : "))
        << child.error().errorDescription();
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

INSTANTIATE_TEST_SUITE_P(Failures, ChildSpawnFailure,
                         ::testing::Values(SpawnFailureCase{"MissingProgram", Program::missing, false},
                                           SpawnFailureCase{"Folder", Program::folder, false},
                                           SpawnFailureCase{"NotExecutable", Program::notExecutable, false},
                                           SpawnFailureCase{"MissingWorkingFolder", Program::executable, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

TEST(ChildProcess, RunningDoesNotReapTheChild)
{
    auto child = startShell("exit 4");
    ASSERT_TRUE(child.valid());
    const pid_t pid = child.pid();
    ASSERT_TRUE(eventually([&] { return !child.running(); }));
    // Still a zombie: its id and its process group stay reserved until wait.
    EXPECT_EQ(processState(pid), 'Z');
    expectStatus(child.wait(), 4, false);
    EXPECT_TRUE(reaped(pid));
}

struct StopCase {
    const char* name;
    // Writes "$R" once it is ready to be stopped.
    const char* command;
    int code;
    bool signaled;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class ChildStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ChildStop, EndsAndReapsTheChild)
{
    TempFolder folder;
    const auto& c = GetParam();
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    SpawnOptions options;
    options.standardOutput = pipeFds[1];  // nobody reads it
    options.environment = currentEnvironment();
    options.environment.push_back("R=" + (folder / "ready").string());
    auto child = startShell(c.command, options);
    ::close(pipeFds[1]);
    ASSERT_TRUE(child.valid());
    const pid_t pid = child.pid();
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "ready"); }));

    const auto before = std::chrono::steady_clock::now();
    const auto status = child.stop(200ms);
    // Far below the child's own lifetime of 1000 s: it did not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 60s);
    expectStatus(status, c.code, c.signaled);
    EXPECT_TRUE(reaped(pid));
    EXPECT_FALSE(child.running());
    ::close(pipeFds[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildStop,
    ::testing::Values(StopCase{"Cooperative", "echo > \"$R\"; exec sleep 1000", SIGTERM, true},
                      StopCase{"IgnoresTerminate", "trap '' TERM; echo > \"$R\"; exec sleep 1000", SIGKILL, true},
                      StopCase{"FloodsItsOutput", "echo > \"$R\"; exec yes flood", SIGTERM, true}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct ScriptCase {
    const char* name;
    const char* command;
};

void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

// Each command starts a helper in the background, writes its id to "$G", then
// writes "$R".
class ChildFamily : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ChildFamily, HelpersInTheBackgroundGoWithTheChild)
{
    TempFolder folder;
    SpawnOptions options;
    options.environment = currentEnvironment();
    options.environment.push_back("R=" + (folder / "ready").string());
    options.environment.push_back("G=" + (folder / "helper").string());
    options.environment.push_back("MORVANE_FAMILY=" + folder.path().string());
    auto child = startShell(GetParam().command, options);
    ASSERT_TRUE(child.valid());
    const pid_t pid = child.pid();
    ASSERT_TRUE(eventually([&] { return fs::exists(folder / "ready"); }));
    const pid_t helper = readPid(folder / "helper");
    // Read through /proc while the helper may still be between its fork and
    // its exec: looked at again until it shows.
    ASSERT_TRUE(eventually([&] { return runs(helper, folder.path().string()); }));

    child.stop(200ms);
    EXPECT_TRUE(reaped(pid));
    // The helper was signalled with the group; it is gone once the system has
    // delivered the signal.
    EXPECT_TRUE(eventually([&] { return !runs(helper, folder.path().string()); }));
}

INSTANTIATE_TEST_SUITE_P(
    Families, ChildFamily,
    ::testing::Values(ScriptCase{"AllCooperative", "sleep 1000 & echo $! > \"$G\"; echo > \"$R\"; wait"},
                      ScriptCase{"AllIgnoreTerminate",
                                 "trap '' TERM; sleep 1000 & echo $! > \"$G\"; echo > \"$R\"; wait"},
                      ScriptCase{"OnlyTheHelperIgnoresTerminate",
                                 "(trap '' TERM; exec sleep 1000) & echo $! > \"$G\"; echo > \"$R\"; wait"}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct FileLimitCase {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::uintmax_t expectedSize;
    bool writeFails;
};

void PrintTo(const FileLimitCase& c, std::ostream* out) { *out << c.name; }

class ChildFileLimit : public ::testing::TestWithParam<FileLimitCase> {};

// No file the child writes, its redirected output included, grows past the
// limit; a write past it fails without killing the writer.
TEST_P(ChildFileLimit, CapsEveryFileTheChildWrites)
{
    const auto& c = GetParam();
    TempFolder folder;
    const int log = ::open((folder / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(log, 0);
    SpawnOptions options;
    options.standardOutput = log;
    options.standardError = log;
    options.maximumFileBytes = c.limit;
    options.environment = currentEnvironment();
    options.environment.push_back("F=" + (folder / "file").string());
    auto child = startShell("head -c 5000 /dev/zero > \"$F\"; echo $? > \"$F.status\"; "
                            "head -c 5000 /dev/zero; exit 7",
                            options);
    ::close(log);
    ASSERT_TRUE(child.valid());
    expectStatus(child.wait(), 7, false);
    EXPECT_EQ(fs::file_size(folder / "file"), c.expectedSize);
    EXPECT_EQ(fs::file_size(folder / "log"), c.expectedSize);
    EXPECT_EQ(readBytes(folder / "file.status") != "0\n", c.writeFails);
}

INSTANTIATE_TEST_SUITE_P(Limits, ChildFileLimit,
                         ::testing::Values(FileLimitCase{"None", std::nullopt, 5000, false},
                                           FileLimitCase{"Above", 5000, 5000, false},
                                           FileLimitCase{"Below", 1000, 1000, true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

struct LeftoverCase {
    const char* name;
    // Starts a helper in the background, writes its id to "$G", then ends.
    const char* command;
    int code;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) { *out << c.name; }

class ChildLeftovers : public ::testing::TestWithParam<LeftoverCase> {};

// A child that ends by itself, successfully or not, takes the helpers it left
// in its group along: waiting for it is enough, nobody has to stop it.
TEST_P(ChildLeftovers, HelpersGoWhenTheChildEndsByItself)
{
    const auto& c = GetParam();
    TempFolder folder;
    SpawnOptions options;
    options.environment = currentEnvironment();
    options.environment.push_back("G=" + (folder / "helper").string());
    options.environment.push_back("MORVANE_FAMILY=" + folder.path().string());
    auto child = startShell(c.command, options);
    ASSERT_TRUE(child.valid());
    const pid_t group = child.pid();
    expectStatus(child.wait(), c.code, false);
    const pid_t helper = readPid(folder / "helper");
    EXPECT_TRUE(eventually([&] { return livingMembersOfGroup(group).empty(); }))
        << "still running in the group: " << ::testing::PrintToString(livingMembersOfGroup(group));
    EXPECT_FALSE(runs(helper, folder.path().string()));
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildLeftovers,
    ::testing::Values(LeftoverCase{"Succeeds", "sleep 1000 & echo $! > \"$G\"; exit 0", 0},
                      LeftoverCase{"Fails", "sleep 1000 & echo $! > \"$G\"; exit 3", 3},
                      LeftoverCase{"HelperIgnoresTerminate",
                                   "(trap '' TERM; exec sleep 1000) & echo $! > \"$G\"; exit 0", 0},
                      LeftoverCase{"GrandchildOfAHelper",
                                   "(sleep 1000 & echo $! > \"$G\"; wait) & "
                                   "while [ ! -s \"$G\" ]; do sleep 0.05; done; exit 0",
                                   0}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Each command writes "$R" once it is ready to be stopped.
class ChildDestruction : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ChildDestruction, LeavesNeitherZombieNorSurvivor)
{
    TempFolder folder;
    SpawnOptions options;
    options.environment = currentEnvironment();
    options.environment.push_back("R=" + (folder / "ready").string());
    pid_t pid = -1;
    {
        auto child = startShell(GetParam().command, options);
        ASSERT_TRUE(child.valid());
        pid = child.pid();
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "ready"); }));
    }
    EXPECT_TRUE(reaped(pid));
    EXPECT_TRUE(childrenOfThisProcess().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildDestruction,
    ::testing::Values(ScriptCase{"Cooperative", "echo > \"$R\"; exec sleep 1000"},
                      ScriptCase{"IgnoresTerminate", "trap '' TERM; echo > \"$R\"; exec sleep 1000"}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST(ChildProcess, MoveKeepsOneOwnerAndAssignmentStopsTheFormerChild)
{
    auto first = startShell("exec sleep 1000");
    auto second = startShell("exec sleep 1000");
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    const pid_t firstPid = first.pid();
    const pid_t secondPid = second.pid();

    ChildProcess moved(std::move(first));
    EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is defined
    EXPECT_EQ(moved.pid(), firstPid);
    expectStatus(first.stop(), 0, false);

    moved = std::move(second);
    EXPECT_TRUE(reaped(firstPid));
    EXPECT_EQ(moved.pid(), secondPid);
    EXPECT_TRUE(moved.running());
    expectStatus(moved.stop(), SIGTERM, true);
    EXPECT_TRUE(reaped(secondPid));
}

struct RaceCase {
    const char* name;
    // Writes "$R" once ready; starts a helper that ignores SIGTERM and writes
    // its id to "$G" when `helper`.
    const char* command;
    bool helper;
    int code;
};

void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }

class ChildStopWhileWaiting : public ::testing::TestWithParam<RaceCase> {};

// One thread blocks in wait() while another stops the child: both see the same
// end, the child is reaped once, and the waiter reaping the leader first does
// not spare the helpers of its group.
TEST_P(ChildStopWhileWaiting, BothSeeTheSameEndAndNothingSurvives)
{
    const auto& c = GetParam();
    TempFolder folder;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const auto ready = folder / ("ready" + std::to_string(round));
        const auto helperFile = folder / ("helper" + std::to_string(round));
        SpawnOptions options;
        options.environment = currentEnvironment();
        options.environment.push_back("R=" + ready.string());
        options.environment.push_back("G=" + helperFile.string());
        options.environment.push_back("MORVANE_FAMILY=" + folder.path().string());
        auto child = startShell(c.command, options);
        ASSERT_TRUE(child.valid());
        const pid_t pid = child.pid();
        ExitStatus waited;
        std::thread waiter([&] { waited = child.wait(); });
        const bool isReady = eventually([&] { return fs::exists(ready); });
        const auto stopped = child.stop(100ms);
        waiter.join();
        ASSERT_TRUE(isReady);
        expectStatus(stopped, c.code, true);
        expectStatus(waited, c.code, true);
        EXPECT_TRUE(reaped(pid));
        if (c.helper) {
            const pid_t helper = readPid(helperFile);
            EXPECT_TRUE(eventually([&] { return !runs(helper, folder.path().string()); })) << helper;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Children, ChildStopWhileWaiting,
    ::testing::Values(RaceCase{"IgnoresTerminate", "trap '' TERM; echo > \"$R\"; exec sleep 1000", false, SIGKILL},
                      RaceCase{"HelperIgnoresTerminate",
                               "(trap '' TERM; exec sleep 1000) & echo $! > \"$G\"; echo > \"$R\"; wait", true,
                               SIGTERM}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct PriorityCase {
    const char* name;
    bool lowered;
};

void PrintTo(const PriorityCase& c, std::ostream* out) { *out << c.name; }

class ChildPriority : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(ChildPriority, BackgroundChildrenRunLowered)
{
    SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"1000"};
    options.environment = currentEnvironment();
    options.lowered = GetParam().lowered;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child) << child.error().errorDescription();

    errno = 0;
    const int ownNice = ::getpriority(PRIO_PROCESS, 0);
    const int ownPolicy = ::sched_getscheduler(0);
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(child->pid()));
    ASSERT_EQ(errno, 0);
    const int policy = ::sched_getscheduler(child->pid());
    if (GetParam().lowered) {
        EXPECT_EQ(policy, SCHED_BATCH);
        EXPECT_EQ(nice, std::max(10, ownNice));
    } else {
        EXPECT_EQ(policy, ownPolicy);
        EXPECT_EQ(nice, ownNice);
    }
    child->stop();
}

INSTANTIATE_TEST_SUITE_P(Classes, ChildPriority,
                         ::testing::Values(PriorityCase{"Utility", true}, PriorityCase{"UserInitiated", false}),
                         [](const auto& instance) { return std::string(instance.param.name); });

} // namespace
} // namespace morvane
