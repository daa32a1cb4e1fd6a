// Crash consistency of saves: a child process saves two large workspaces in
// turn, and is killed with SIGKILL at random instants, hundreds of times. After
// each kill the library must hold one whole workspace, a readable backup, and
// nothing but its own entries and the temporary files of the interrupted save,
// which the next opening removes. The share of kills that leave the backup
// equal to the file is printed.

#include "library_support.h"
#include "study_json.h"
#include "study_library.h"
#include "study_validation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace morvane {
namespace {

using namespace libtest;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 300;

// About 310 KB of JSON: a long transcript and many passages, so that a kill
// often lands while a file is being written.
StudyWorkspace largeWorkspace(const std::string& tag)
{
    StudyProject project("Mission " + tag, "Objectif " + tag, false);
    const auto id = Uuid::random();
    StudyInterview interview(id, "Entretien " + tag, "P01", id.text() + ".wav");
    interview.duration = 7200;
    const std::string sentence = "Phrase " + tag + " prononcée pendant l’entretien, avec des accents. ";
    for (int i = 0; i < 400; ++i) {
        std::string text;
        for (int k = 0; k < 6; ++k)
            text += sentence;
        interview.segments.emplace_back(Uuid::random(), i * 8.0, i * 8.0 + 7.5, text, i % 2 ? "Client" : "");
        interview.transcript += text;
    }
    project.interviews.push_back(std::move(interview));
    StudyWorkspace workspace;
    workspace.projects.push_back(std::move(project));
    return workspace;
}

// The child: open the library, load it, say so, then save the two workspaces
// in turn, starting with the one the file does not hold, so that every save
// changes the file, reporting each completed save, until killed. Never returns.
[[noreturn]] void saveForever(const fs::path& root, const StudyWorkspace& a, const StudyWorkspace& b, int report)
{
    auto library = StudyLibrary::create(root);
    if (!library)
        ::_exit(10);
    auto loaded = library->load();
    if (!loaded)
        ::_exit(11);
    for (bool first = *loaded != a;; first = !first) {
        if (::write(report, "s", 1) != 1)
            ::_exit(12);
        if (!library->save(first ? a : b))
            ::_exit(13);
    }
}

TEST(LibraryCrash, AKilledSaveLeavesOneWholeWorkspaceAndAReadableBackup)
{
    TempFolder temp;
    const auto root = temp / "library";
    const auto a = largeWorkspace("A");
    const auto b = largeWorkspace("B");
    const auto bytesA = *encodeWorkspace(a);
    const auto bytesB = *encodeWorkspace(b);
    ASSERT_GT(bytesA.size(), 300'000u);
    ASSERT_NE(bytesA, bytesB);
    // Both decode and validate, so a backup equal to one of them does too.
    for (const auto* bytes : {&bytesA, &bytesB}) {
        auto decoded = decodeWorkspace(*bytes);
        ASSERT_TRUE(decoded && validated(*decoded));
    }

    // Start from a library holding both a file and a backup, and learn how
    // long a save takes here to spread the kills over whole saves.
    Clock::duration saveTime{};
    {
        auto library = StudyLibrary::create(root);
        ASSERT_TRUE(library);
        ASSERT_TRUE(library->load());
        const auto start = Clock::now();
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(library->save(i % 2 ? a : b));
        saveTime = (Clock::now() - start) / 4;
    }

    const auto seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto saveMicros = std::chrono::duration_cast<std::chrono::microseconds>(saveTime).count();
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, saveMicros * 3 / 2));

    int duringWrite = 0;
    int backupIsCurrent = 0;
    int holdingA = 0;
    std::size_t temporariesFound = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeFds[0]);
            saveForever(root, a, b, pipeFds[1]);
        }
        ::close(pipeFds[1]);

        // Once the child starts saving, kill it a random time into its first
        // or second save (the random instant is the point of the test; it
        // orders nothing).
        char byte = 0;
        if (::read(pipeFds[0], &byte, 1) == 1)
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeFds[0]);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the saving child stopped by itself with status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);

        // Only the library's own entries, and the temporary files of the one
        // save that was interrupted: its new content, its backup and the
        // replaced backup held until the renames are done. A kill leaves them
        // behind by nature (nothing runs in a killed process); the next
        // opening of the library removes them.
        std::vector<fs::path> temporaries;
        for (const auto& name : entries(root)) {
            if (name.rfind(".save-", 0) == 0) {
                temporaries.push_back(root / name);
                EXPECT_EQ(modeOf(root / name), 0600u);
                continue;
            }
            EXPECT_TRUE(name == ".lock" || name == "Audio" || name == "missions.json"
                        || name == "missions.previous.json")
                << "unexpected entry " << name;
        }
        temporariesFound += temporaries.size();
        EXPECT_LE(temporaries.size(), 3u) << "temporary files of earlier kills were left behind";

        // The file holds one whole workspace, byte for byte, and loads.
        const auto current = readBytes(root / "missions.json");
        ASSERT_TRUE(current == bytesA || current == bytesB) << "missions.json is neither workspace";
        holdingA += current == bytesA;

        // The backup, whenever there is one, is one of the two workspaces
        // byte for byte, so it reads and validates too. It should hold the
        // version before the current one; only a kill between the two renames
        // of a save leaves it equal to the current file.
        const auto backupPath = root / "missions.previous.json";
        if (fs::exists(backupPath)) {
            const auto backup = readBytes(backupPath);
            if (backup != bytesA && backup != bytesB) {
                auto decoded = decodeWorkspace(backup);
                ADD_FAILURE() << "the backup is neither workspace: "
                              << (decoded ? "it decodes" : decoded.error().message);
            }
            backupIsCurrent += backup == current;
        }

        auto library = StudyLibrary::create(root);
        ASSERT_TRUE(library);
        EXPECT_FALSE(hasTemporary(root)) << "opening the library left the temporary files of the killed save";
        auto loaded = library->load();
        ASSERT_TRUE(loaded) << loaded.error().message;
        EXPECT_EQ(*loaded, current == bytesA ? a : b);

        // A kill during a write does not stand in the way of the next save.
        if (!temporaries.empty()) {
            ++duringWrite;
            auto next = library->save(current == bytesA ? b : a);
            ASSERT_TRUE(next) << next.error().message;
            EXPECT_EQ(readBytes(backupPath), current);
        }
    }
    std::size_t left = 0;
    for (const auto& name : entries(root))
        left += name.rfind(".save-", 0) == 0;
    std::cout << "[ crash    ] " << kRounds << " kills, " << duringWrite << " during a write, file held A " << holdingA
              << " times; backup equal to the file after " << backupIsCurrent << " kills ("
              << 100.0 * backupIsCurrent / kRounds << " %); temporary files seen " << temporariesFound
              << ", left at the end " << left << "; one save took " << saveMicros << " us\n";
}

} // namespace
} // namespace morvane
