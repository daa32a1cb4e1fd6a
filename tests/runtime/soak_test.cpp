// Cancellations at random instants: whatever the engine was doing, nothing may
// outlive it, neither a child process (nor its helpers) nor a work folder.

#include "local_engine.h"
#include "local_rewriter.h"

#include "runtime_support.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <random>
#include <thread>

namespace morvane {
namespace {

using namespace runtimetest;
using namespace std::chrono_literals;

constexpr int rounds = 200;

// Each fake in several tempers: quick, slow but cooperative, deaf to SIGTERM,
// or leaving helpers of its own in the background.
struct Temper {
    const char* name;
    const char* body;
};

// Every helper started in the background notes its id in "$T/helpers".
const char* const family = "sleep 1000 & echo $! >> \"$T/helpers\"\n"
                           "(trap '' TERM; exec sleep 1000) & echo $! >> \"$T/helpers\"\n"
                           "wait";

const std::vector<Temper> converterTempers{
    {"convert-quick", "for last; do :; done; cp \"$T/converted.wav\" \"$last\""},
    {"convert-slow", "sleep 0.02; for last; do :; done; cp \"$T/converted.wav\" \"$last\""},
    {"convert-deaf", "trap '' TERM; sleep 0.03; for last; do :; done; cp \"$T/converted.wav\" \"$last\""},
    {"convert-family", family},
};

const char* const writeOutputs = "cp \"$T/text.out\" \"${10}.txt\"; cp \"$T/json.out\" \"${10}.json\"";

const std::vector<Temper> speechTempers{
    {"speech-quick", writeOutputs},
    {"speech-slow", "sleep 0.03; cp \"$T/text.out\" \"${10}.txt\"; cp \"$T/json.out\" \"${10}.json\""},
    {"speech-deaf", "trap '' TERM; exec sleep 1000"},
    {"speech-family", family},
};

const std::vector<Temper> completionTempers{
    {"complete-quick", "cat \"$T/answer\""},
    {"complete-slow", "sleep 0.03; cat \"$T/answer\""},
    {"complete-deaf", "trap '' TERM; exec sleep 1000"},
    {"complete-family", family},
};

class Soak : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(temporary);
        writeWav(folder / "converted.wav", 8000, 0.5);
        writeBytes(folder / "entretien.m4a", "audio");
        writeBytes(folder / "model.bin", "model");
        writeBytes(folder / "text.out", "Bonjour.");
        writeBytes(folder / "json.out", R"({"transcription":[{"offsets":{"from":0,"to":400},"text":"Bonjour."}]})");
        writeBytes(folder / "answer", "[]\n[FIN]\n[end of text]");
    }

    std::vector<FakeTool> fakes(const std::vector<Temper>& tempers) const
    {
        std::vector<FakeTool> tools;
        for (const auto& temper : tempers)
            tools.emplace_back(folder / "tools", temper.name, folder.path(), temper.body);
        return tools;
    }

    // After one round: nothing of ours runs and no work folder is left.
    void expectNothingLeft(int round) const
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(childrenOfThisProcess(), std::vector<pid_t>{});
        EXPECT_EQ(workFolders(temporary), std::vector<std::string>{});
    }

    // At the end: every process any fake ever ran as, and every helper, is gone.
    void expectEveryRecordedProcessGone(const std::vector<FakeTool>& tools) const
    {
        std::vector<pid_t> pids;
        for (const auto& tool : tools) {
            const auto own = tool.pids();
            pids.insert(pids.end(), own.begin(), own.end());
        }
        for (const auto& line : readLines(folder / "helpers").value_or(std::vector<std::string>{}))
            pids.push_back(static_cast<pid_t>(std::stol(line)));
        EXPECT_FALSE(pids.empty());
        const auto marker = folder.path().string();
        for (const auto pid : pids) {
            // Helpers were killed with their group; the system may still be
            // delivering the last signals.
            EXPECT_TRUE(eventually([&] { return !runs(pid, marker); })) << pid;
        }
        // Nor any helper killed before it could note its id.
        EXPECT_TRUE(eventually([&] { return processesMentioning(marker).empty(); }))
            << ::testing::PrintToString(processesMentioning(marker));
    }

    TempFolder folder;
    const fs::path temporary = folder / "tmp";
    // Helpers inherit the engine's environment; this names them as ours.
    const ScopedVariable familyMark{"MORVANE_SOAK_FOLDER", folder.path().string()};
};

TEST_F(Soak, EngineCancelledAtRandomInstantsLeavesNothingBehind)
{
    const auto converters = fakes(converterTempers);
    const auto speechTools = fakes(speechTempers);
    std::mt19937 random(20240611);
    // Up to 120 ms: starting each child (fork and exec, slower under the
    // sanitizers and on a loaded machine) must not leave every instant
    // inside the conversion.
    std::uniform_int_distribution<int> delay(0, 120'000);
    std::uniform_int_distribution<std::size_t> pick(0, 3);
    std::map<std::string, int> outcomes;

    for (int round = 0; round < rounds; ++round) {
        EngineSettings settings;
        settings.converter = converters[pick(random)].path();
        settings.temporaryFolder = temporary;
        settings.stopGrace = 50ms;
        // A quick poll ends the conversion early enough for the random
        // instants to fall in the recognition too.
        settings.pollInterval = 10ms;
        const auto& speech = speechTools[pick(random)];
        const auto wait = std::chrono::microseconds(delay(random));
        {
            LocalEngine engine(settings);
            std::thread canceller([&] {
                std::this_thread::sleep_for(wait);
                engine.cancel();
            });
            const auto result =
                engine.transcribe(folder / "entretien.m4a", speech.path(), folder / "model.bin", "fr", "");
            canceller.join();
            ++outcomes[outcome(result)];
        }
        expectNothingLeft(round);
        if (HasFailure())
            break;
    }
    for (const auto& [name, count] : outcomes)
        std::cout << name << ": " << count << "\n";
    EXPECT_GT(outcomes["cancelled"], 0);
    // The random instants reached the recognition too, not only the conversion.
    std::size_t recognitions = 0;
    for (const auto& tool : speechTools)
        recognitions += tool.pids().size();
    std::cout << "speech tool started in " << recognitions << " rounds\n";
    EXPECT_GT(recognitions, 0u);
    auto all = converters;
    all.insert(all.end(), speechTools.begin(), speechTools.end());
    expectEveryRecordedProcessGone(all);
}

TEST_F(Soak, RewriterCancelledAtRandomInstantsLeavesNothingBehind)
{
    const auto tools = fakes(completionTempers);
    std::mt19937 random(20240612);
    // Up to 120 ms: starting each child (fork and exec, slower under the
    // sanitizers and on a loaded machine) must not leave every instant
    // inside the conversion.
    std::uniform_int_distribution<int> delay(0, 120'000);
    std::uniform_int_distribution<std::size_t> pick(0, 3);
    std::bernoulli_distribution economical(0.5);
    std::map<std::string, int> outcomes;

    for (int round = 0; round < rounds; ++round) {
        RewriterSettings settings;
        settings.temporaryFolder = temporary;
        settings.stopGrace = 50ms;
        settings.thermalState = [] { return ThermalState::nominal; };
        const auto& tool = tools[pick(random)];
        const bool lowered = economical(random);
        const auto wait = std::chrono::microseconds(delay(random));
        {
            LocalRewriter runner(settings);
            std::thread canceller([&] {
                std::this_thread::sleep_for(wait);
                runner.cancel();
            });
            const auto result = runner.complete("Bonjour", "[FIN]", tool.path(), folder / "model.bin", 64, lowered);
            canceller.join();
            ++outcomes[outcome(result)];
        }
        expectNothingLeft(round);
        if (HasFailure())
            break;
    }
    for (const auto& [name, count] : outcomes)
        std::cout << name << ": " << count << "\n";
    EXPECT_GT(outcomes["cancelled"], 0);
    expectEveryRecordedProcessGone(tools);
}

} // namespace
} // namespace morvane
