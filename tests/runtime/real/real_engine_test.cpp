// The transcription engine with the real converter (/usr/bin/ffmpeg) and the
// real speech tool on a tiny random-weight model, with the engine's own
// arguments.

#include "audio_file.h"
#include "local_engine.h"
#include "real_tools.h"
#include "unicode_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace morvane {
namespace {

using namespace realtools;
using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string sentence =
    "Bonjour, merci d’avoir accepté cet entretien. Pouvez-vous me raconter votre dernier achat en ligne ?";
const std::string noText = "Aucun texte reconnu. Rapprochez-vous du micro puis réessayez.";

class RealEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        whisper = prepared("WHISPER_CLI");
        model = prepared("MORVANE_TINY_WHISPER");
        fs::create_directories(work);
        speakFrench(spoken, sentence);
        const auto measured = openAudio(spoken);
        ASSERT_TRUE(measured) << outcome(measured);
        spokenDuration = measured->duration();
    }

    // The engine puts its work folders in a folder of the test, so that what it
    // leaves behind can be seen.
    EngineSettings settings() const
    {
        EngineSettings result;
        result.temporaryFolder = work;
        return result;
    }

    TempFolder folder;
    const fs::path work = folder / "tmp";
    const fs::path spoken = folder / "entretien.wav";
    fs::path whisper;
    fs::path model;
    double spokenDuration = 0;
};

TEST_F(RealEngineTest, TranscribesSpokenFrenchThroughTheRealConverterAndSpeechTool)
{
    const auto m4a = folder / "entretien.m4a";
    mustRun({"ffmpeg", "-nostdin", "-y", "-i", spoken.string(), "-c:a", "aac", m4a.string()}, folder / "aac.log");
    const auto controlModel = prepared("MORVANE_TINY_WHISPER_CONTROL");
    const auto bytesModel = prepared("MORVANE_TINY_WHISPER_BYTES");

    struct Case {
        const char* name;
        fs::path audio;
        fs::path model;
    };
    const Case cases[] = {
        {"WAV as espeak-ng wrote it", spoken, model},
        {"AAC in an M4A container", m4a, model},
        // Every word of this vocabulary holds a control character, which the
        // tool writes raw into its JSON: the segments must survive it.
        {"raw control characters in the tool's JSON", spoken, controlModel},
        // Words of one byte each, as in the real vocabulary: the tool can
        // write lone bytes and characters split between segments into its
        // JSON (random weights do not always), which must not cost the
        // segments.
        {"ill-formed UTF-8 in the tool's JSON", spoken, bytesModel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalEngine engine(settings());
        const auto result = engine.transcribe(c.audio, whisper, c.model, "fr", "");
        EXPECT_THAT(entries(work), ::testing::IsEmpty());
        EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
        // The weights are random: what the model "hears" is not the point,
        // and it may decode nothing but blanks for some audio, which the
        // engine rightly refuses. What matters is that the engine reads back
        // what the real tool wrote.
        if (!result) {
            EXPECT_EQ(outcome(result), noText);
            continue;
        }
        EXPECT_NEAR(result->audioDuration, spokenDuration, 0.05);
        EXPECT_FALSE(result->text.empty());
        EXPECT_GT(result->elapsed, 0);
        // The tool writes one JSON segment per line of its text output; losing
        // them all would mean its JSON was not read.
        EXPECT_FALSE(result->segments.empty()) << result->text;
        for (const auto& segment : result->segments) {
            SCOPED_TRACE(segment.text);
            // The tool writes segment ends past the end of the audio; the
            // engine pulls them back inside.
            EXPECT_GE(segment.start, 0);
            EXPECT_GE(segment.end, segment.start);
            EXPECT_LE(segment.end, result->audioDuration);
            EXPECT_FALSE(segment.text.empty());
            EXPECT_EQ(repairedUtf8(segment.text), segment.text);
            // A character split between two lines of the text output is
            // repaired there line by line, and joined in the segments.
            if (c.model != bytesModel) {
                EXPECT_THAT(result->text, HasSubstr(segment.text));
            }
        }
    }
}

TEST_F(RealEngineTest, FailuresOfTheRealToolsBecomeFrenchSentencesAndLeaveNothingBehind)
{
    const auto undecodable = folder / "illisible.m4a";
    std::string noise;
    for (int i = 0; i < 3000; ++i)
        noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
    writeBytes(undecodable, noise);

    const auto notAModel = folder / "pas-un-modele.bin";
    writeBytes(notAModel, "ggml" + std::string(4096, '\x01'));

    // Past the header and the mel filters (about 64 KB), well inside the
    // vocabulary: the tool then exits 0 with an empty text output.
    const auto cutModel = folder / "modele-coupe.bin";
    {
        std::ifstream in(model, std::ios::binary);
        std::string head(70'000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(head.size()));
        writeBytes(cutModel, head);
    }

    struct Case {
        const char* name;
        fs::path audio;
        fs::path model;
        ::testing::Matcher<std::string> message;
    };
    const Case cases[] = {
        // The converter runs quietly: its banner and its English words,
        // which name the work copy, stay out of the message.
        {"the converter cannot decode the input", undecodable, model,
         ::testing::Eq("Impossible de convertir « illisible.m4a » : le fichier est endommagé ou son format n’est pas "
                       "reconnu.")},
        {"the model file is not a model", spoken, notAModel,
         AllOf(StartsWith("Le moteur local a échoué (3). "), HasSubstr("failed to initialize whisper context"))},
        {"the model is cut inside its vocabulary", spoken, cutModel, ::testing::Eq(noText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalEngine engine(settings());
        const auto result = engine.transcribe(c.audio, whisper, c.model, "fr", "");
        EXPECT_THAT(outcome(result), c.message);
        EXPECT_THAT(entries(work), ::testing::IsEmpty());
        EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty());
    }
}

TEST_F(RealEngineTest, CancelDuringTheRealRecognitionStopsTheToolAndRemovesTheWorkFolder)
{
    // A minute of speech keeps the tool busy for many seconds.
    const auto minute = folder / "minute.wav";
    mustRun({"ffmpeg", "-nostdin", "-y", "-stream_loop", "-1", "-i", spoken.string(), "-t", "60", "-c:a",
             "pcm_s16le", minute.string()},
            folder / "loop.log");

    LocalEngine engine(settings());
    auto running = std::async(std::launch::async,
                              [&] { return engine.transcribe(minute, whisper, model, "fr", ""); });

    // Wait until the speech tool itself runs (the conversion comes first).
    std::optional<pid_t> tool;
    while (!(tool = childRunning(whisper))) {
        ASSERT_EQ(running.wait_for(10ms), std::future_status::timeout)
            << "the transcription ended before the speech tool was seen: " << outcome(running.get());
    }
    EXPECT_THAT(entries(work), ::testing::SizeIs(1));

    engine.cancel();
    const auto result = running.get();
    EXPECT_EQ(outcome(result), "cancelled");
    EXPECT_THAT(childrenOfThisProcess(), ::testing::IsEmpty()) << "speech tool " << *tool;
    EXPECT_THAT(entries(work), ::testing::IsEmpty());
}

} // namespace
} // namespace morvane
