#include "audio_file.h"

#include "runtime_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace morvane {
namespace {

using namespace runtimetest;

struct LengthCase {
    const char* name;
    std::int64_t frames;
    double seconds;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class AudioLength : public ::testing::TestWithParam<LengthCase> {};

// Only the header is read: two hours of 16 kHz audio are a sparse file here.
TEST_P(AudioLength, IsFramesOverRate)
{
    TempFolder folder;
    const auto path = folder / "audio.wav";
    writeWav(path, GetParam().frames, 0.5, 1600);
    const auto measure = openAudio(path);
    ASSERT_TRUE(measure) << measure.error().errorDescription();
    EXPECT_EQ(measure->frames, GetParam().frames);
    EXPECT_EQ(measure->sampleRate, 16000);
    EXPECT_EQ(measure->duration(), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AudioLength,
                         ::testing::Values(LengthCase{"Empty", 0, 0.0}, LengthCase{"JustTooShort", 4640, 0.29},
                                           LengthCase{"Shortest", 4800, 0.3}, LengthCase{"JustLonger", 4960, 0.31},
                                           LengthCase{"Longest", 115'200'000, 7200.0},
                                           LengthCase{"JustTooLong", 115'200'160, 7200.01}),
                         [](const auto& instance) { return std::string(instance.param.name); });

struct LoudnessCase {
    const char* name;
    std::int64_t frames;
    double amplitude;
    std::int64_t toneFrames;
    double rms;
};

void PrintTo(const LoudnessCase& c, std::ostream* out) { *out << c.name; }

class AudioLoudness : public ::testing::TestWithParam<LoudnessCase> {};

TEST_P(AudioLoudness, IsTheRootMeanSquareOfEveryFrame)
{
    TempFolder folder;
    const auto& c = GetParam();
    const auto path = folder / "audio.wav";
    writeWav(path, c.frames, c.amplitude, c.toneFrames);
    const auto measure = measureAudio(path);
    ASSERT_TRUE(measure) << measure.error().errorDescription();
    EXPECT_EQ(measure->framesRead, c.frames);
    EXPECT_NEAR(measure->rms, c.rms, c.rms * 0.01 + 1e-9);
}

// A sine of peak A has a root mean square of A / sqrt(2); a tone over a part
// of the file counts for that part only.
INSTANTIATE_TEST_SUITE_P(
    Signals, AudioLoudness,
    ::testing::Values(LoudnessCase{"Silence", 16000, 0.0, -1, 0.0},
                      LoudnessCase{"HalfScaleTone", 16000, 0.5, -1, 0.5 / std::sqrt(2.0)},
                      // Blocks of 8192 frames: one frame past two blocks is still read.
                      LoudnessCase{"PastTwoBlocks", 2 * 8192 + 1, 0.5, -1, 0.5 / std::sqrt(2.0)},
                      LoudnessCase{"ToneThenSilence", 64000, 0.5, 16000, 0.5 / std::sqrt(2.0) / 2.0}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Full-scale samples are the extreme the summing must hold exactly: two
// neighbours of -32768 add up to 2³¹. Lengths that are not a multiple of the
// vector width exercise the tail.
TEST(AudioFile, FullScaleSamplesSumExactly)
{
    for (const std::int64_t frames : {1, 7, 8, 9, 2 * 8192 + 3}) {
        TempFolder folder;
        const auto path = folder / "audio.wav";
        writeWav(path, frames, 0.0);
        // Every sample of the data chunk (after the 44-byte header) becomes -32768.
        std::string bytes = readBytes(path);
        for (std::size_t at = 44; at + 1 < bytes.size(); at += 2) {
            bytes[at] = '\x00';
            bytes[at + 1] = '\x80';
        }
        writeBytes(path, bytes);
        const auto measure = measureAudio(path);
        ASSERT_TRUE(measure) << measure.error().errorDescription();
        EXPECT_EQ(measure->framesRead, frames);
        EXPECT_EQ(measure->rms, 1.0) << frames << " frames";
    }
}

TEST(AudioFile, UnreadableFilesAreAFrenchSentence)
{
    TempFolder folder;
    writeBytes(folder / "garbage.wav", "RIFF, but not really a WAVE file at all");
    for (const auto& path : {folder / "garbage.wav", folder / "missing.wav"}) {
        SCOPED_TRACE(path.string());
        for (const auto& result : {openAudio(path), measureAudio(path)}) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().errorDescription(), "Impossible de lire l’audio converti « " + path.string()
                                                             + " » : le fichier est illisible ou d’un format inattendu.");
        }
    }
}

} // namespace
} // namespace morvane
