// The generation runner with the real completion tool on tiny models: a
// scripted one whose answer is known word for word, and a random one.

#include "local_rewriter.h"
#include "real_tools.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace realtools;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the scripted model answers, whatever the prompt (see
// prepare_real_tools.cmake); the tool follows it with " [end of text]".
const std::string scriptedReply = "Bonjour tout le monde\n<<FIN>>";

const std::string prompt = "<|im_start|>system\nRéponds en une phrase, puis écris <<FIN>>.\n<|im_end|>\n"
                           "<|im_start|>user\nBonjour\n<|im_end|>\n<|im_start|>assistant";

const std::string truncated =
    "La fin de génération n'a pas été confirmée : résultat potentiellement tronqué. Relisez-le avant insertion.";
const std::string textAfterEnd = "Le moteur a ajouté du texte après la fin attendue. Vérifiez le résultat.";
const std::string nothingUsable = "Le modèle n'a renvoyé aucun texte utilisable.";
const std::string unexpectedFormat = "Le moteur a renvoyé un format inattendu. Le texte original est conservé.";

class RealRewriterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        llama = prepared("LLAMA_COMPLETION");
        scripted = prepared("MORVANE_SCRIPTED_LLAMA_MARKER");
        fs::create_directories(work);
    }

    // Work folders in a folder of the test; a machine that runs hot must not
    // refuse the economical runs.
    RewriterSettings settings() const
    {
        RewriterSettings result;
        result.temporaryFolder = work;
        result.thermalState = [] { return ThermalState::nominal; };
        return result;
    }

    void expectNothingLeft()
    {
        EXPECT_THAT(entries(work), IsEmpty());
        EXPECT_THAT(childrenOfThisProcess(), IsEmpty());
    }

    TempFolder folder;
    const fs::path work = folder / "tmp";
    fs::path llama;
    fs::path scripted;
};

TEST_F(RealRewriterTest, CutsTheRealToolsAnswerAtTheMarker)
{
    struct Case {
        std::string marker;
        std::string text;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        // The answer ends as asked: marker, then the tool's "[end of text]".
        {"<<FIN>>", "Bonjour tout le monde", {}},
        {"monde", "Bonjour tout le", {textAfterEnd}},
        {"<<AUTRE>>", scriptedReply, {truncated}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        LocalRewriter runner(settings());
        const auto result = runner.complete(prompt, c.marker, llama, scripted, 64, true);
        ASSERT_TRUE(result) << outcome(result);
        EXPECT_EQ(result->text, c.text);
        EXPECT_EQ(result->warnings, c.warnings);
        EXPECT_GT(result->elapsed, 0);
        expectNothingLeft();
    }
}

TEST_F(RealRewriterTest, TheOutputLimitStopsTheRealToolBeforeTheMarkerInBothModes)
{
    // Plain mode runs six threads, very slow on a small machine: a few tokens
    // are enough to show the tool takes its arguments.
    for (const bool economical : {true, false}) {
        SCOPED_TRACE(economical ? "economical" : "plain");
        LocalRewriter runner(settings());
        const auto result = runner.complete(prompt, "<<FIN>>", llama, scripted, 3, economical);
        ASSERT_TRUE(result) << outcome(result);
        EXPECT_FALSE(result->text.empty());
        EXPECT_TRUE(scriptedReply.starts_with(result->text)) << result->text;
        EXPECT_THAT(result->warnings, ElementsAre(truncated));
        expectNothingLeft();
    }
}

TEST_F(RealRewriterTest, ARandomModelGivesAnUnconfirmedAnswerOrAFrenchRefusal)
{
    // Random weights write random tokens until the limit, or stop early on
    // their own: never the marker.
    LocalRewriter runner(settings());
    const auto result = runner.complete(prompt, "<<FIN>>", llama, prepared("MORVANE_TINY_LLAMA"), 8, true);
    if (result) {
        EXPECT_FALSE(result->text.empty());
        EXPECT_THAT(result->text, ::testing::Not(::testing::HasSubstr("[end of text]")));
        EXPECT_THAT(result->warnings, ElementsAre(truncated));
    } else {
        EXPECT_THAT(outcome(result), ::testing::AnyOf(nothingUsable, unexpectedFormat));
    }
    expectNothingLeft();
}

// A setting the tool reads in its configuration files; in an inherited
// variable or in any such file, each one alone would make every run fail.
const std::string poisonedConfig = "cache-type-k = bogus\n";

TEST_F(RealRewriterTest, TheRealToolGetsTheRunnersEnvironmentAndNothingOfTheCallers)
{
    writeBytes(folder / "prompt.txt", prompt);
    auto command = LocalRewriter::arguments(scripted, folder / "prompt.txt", prompt.size(), 3, true);
    command.insert(command.begin(), llama.string());
    {
        const ScopedVariable poison("LLAMA_ARG_CACHE_TYPE_K", "bogus");
        EXPECT_NE(runCommand(command, folder / "inherited.log"), 0)
            << "the tool ignores LLAMA_ARG_CACHE_TYPE_K: this test would prove nothing";
    }

    const ScopedVariable cacheType("LLAMA_ARG_CACHE_TYPE_K", "bogus");
    LocalRewriter runner(settings());
    const auto result = runner.complete(prompt, "<<FIN>>", llama, scripted, 64, true);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->text, "Bonjour tout le monde");
    EXPECT_THAT(result->warnings, IsEmpty());
    expectNothingLeft();
}

// The machine-wide configuration file, written for the life of the object
// when the folder can be written (as root) and no such file exists, then
// removed with the folder if it was made for it.
class MachineConfiguration {
public:
    explicit MachineConfiguration(const std::string& contents)
    {
        std::error_code error;
        if (fs::exists(file_, error) || error)
            return;
        createdFolder_ = fs::create_directory(folder_, error);
        if (error)
            return;
        std::ofstream out(file_, std::ios::binary);
        out << contents;
        out.close();
        written_ = static_cast<bool>(out);
        if (!written_)
            restore();
    }
    MachineConfiguration(const MachineConfiguration&) = delete;
    MachineConfiguration& operator=(const MachineConfiguration&) = delete;
    ~MachineConfiguration() { restore(); }

    bool written() const { return written_; }

private:
    void restore()
    {
        std::error_code error;
        if (written_)
            fs::remove(file_, error);
        if (createdFolder_)
            fs::remove(folder_, error);
        written_ = false;
        createdFolder_ = false;
    }

    const fs::path folder_ = "/etc/llama.cpp";
    const fs::path file_ = folder_ / "config.ini";
    bool createdFolder_ = false;
    bool written_ = false;
};

// Upstream, the tool reads /etc/llama.cpp/config.ini and the user's
// ${XDG_CONFIG_HOME:-$HOME/.config}/llama.cpp/config.ini before its options;
// the application's build reads none of them, so no file on the machine can
// change or break a run.
TEST_F(RealRewriterTest, TheRealToolReadsNoConfigurationFile)
{
    const MachineConfiguration machine(poisonedConfig);
    if (!machine.written())
        GTEST_SKIP() << "/etc/llama.cpp/config.ini cannot be written here, or exists already (left alone)";
    writeBytes(folder / "config/llama.cpp/config.ini", poisonedConfig);
    writeBytes(folder / "home/.config/llama.cpp/config.ini", poisonedConfig);
    writeBytes(folder / "prompt.txt", prompt);
    auto command = LocalRewriter::arguments(scripted, folder / "prompt.txt", prompt.size(), 3, true);
    command.insert(command.begin(), llama.string());
    {
        // The tool itself, with every file in its way.
        const ScopedVariable configHome("XDG_CONFIG_HOME", (folder / "config").string());
        const ScopedVariable home("HOME", (folder / "home").string());
        EXPECT_EQ(runCommand(command, folder / "configured.log"), 0) << readBytes(folder / "configured.log");
        const ScopedVariable noConfigHome("XDG_CONFIG_HOME", "");
        EXPECT_EQ(runCommand(command, folder / "configured.log"), 0) << readBytes(folder / "configured.log");
    }

    LocalRewriter runner(settings());
    const auto result = runner.complete(prompt, "<<FIN>>", llama, scripted, 64, true);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->text, "Bonjour tout le monde");
    EXPECT_THAT(result->warnings, IsEmpty());
    expectNothingLeft();
}

} // namespace
} // namespace morvane
