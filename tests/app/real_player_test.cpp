// Passage playback of the example mission with the product's media player
// (QMediaPlayer + QAudioOutput on GStreamer) and the product's repeating timer,
// the other platform services being the fakes. Real time passes here: every
// wait is the event loop running until a condition holds, with a deadline.
//
// There is no sound card on the test machines, and a desktop's sound server
// must not be used either: main() below leaves GStreamer's automatic audio
// sink no real sink to choose, so it falls back to its fake sink, which keeps
// real time. Measured here (Qt 6.4.2, GStreamer 1.22): the player reads its
// position from the pipeline at each call, in whole milliseconds, and
// consecutive reads a millisecond apart step by 1 to 2 ms: the position's
// granularity is 1 ms. A passage therefore pauses at most one tick (120 ms)
// plus 1 ms after its end, plus whatever a busy machine holds the main thread
// back (the allowance below).

#include "event_wait.h"
#include "store_fixture.h"

#include "file_errors.h"
#include "qt_services.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QUrl>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace morvane::apptest {
namespace {

using namespace std::chrono_literals;

constexpr double tickSeconds = 0.12;
constexpr double granularity = 0.001;
// How late a tick may come on a loaded two-core machine running the
// sanitizers; far below what a missed tick (another 0.12 s) or a passage
// played on to the next one (0.5 s of silence, then speech) would give.
constexpr double lateness = 0.1;
// Latest pause after a passage end, and latest first tick after a start.
constexpr double pauseBound = tickSeconds + granularity + lateness;
// A millisecond of truncation when the position is set, one of reading back.
constexpr double positionSlack = 2 * granularity;

// Why the media player cannot play here at all, or nothing when it can: a
// plain QMediaPlayer must open the example audio and advance through it.
// Asked once per process.
const std::optional<std::string>& playerUnavailable()
{
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        const auto audio = fs::path(MORVANE_RESOURCES) / "Example" / "example.wav";
        QMediaPlayer player;
        QAudioOutput output;
        player.setAudioOutput(&output);
        player.setSource(QUrl::fromLocalFile(QString::fromStdString(audio.string())));
        const bool settled = spinUntil(
            [&] {
                return player.mediaStatus() == QMediaPlayer::LoadedMedia
                       || player.mediaStatus() == QMediaPlayer::InvalidMedia || player.error() != QMediaPlayer::NoError;
            },
            30s);
        if (!settled || player.mediaStatus() != QMediaPlayer::LoadedMedia)
            return "Qt's media backend cannot open " + audio.string() + " here (" + player.errorString().toStdString()
                   + "): are gstreamer1.0-plugins-base and -good installed?";
        player.play();
        if (!spinUntil([&] { return player.position() >= 300 || player.error() != QMediaPlayer::NoError; }, 30s))
            return "the media player loads the audio but does not advance through it: GStreamer has no audio sink "
                   "here, not even its fake one ("
                   + player.errorString().toStdString() + ")";
        player.stop();
        return std::nullopt;
    }();
    return reason;
}

class RealPlayerTest : public StoreTest {
protected:
    void SetUp() override
    {
        if (const auto& reason = playerUnavailable())
            GTEST_SKIP() << "The media player cannot play in this environment: " << *reason;
        installExample();
        startWithProductMedia();
        store().addExample();
        ASSERT_FALSE(store().error()) << *store().error();
        ASSERT_NE(store().interview(), nullptr);
        passages = store().interview()->segments;
        ASSERT_GE(passages.size(), 10U);
        // The store also publishes while it is being destroyed.
        auto* observed = &store();
        QObject::connect(observed, &StudyStore::playheadChanged, observed,
                         [this, observed] { playheads.push_back(observed->playhead()); });
    }

    void TearDown() override
    {
        // The store publishes as it goes, into this fixture's members.
        quit();
        if (largestOvershoot > 0)
            std::cout << "largest pause after a passage end: " << largestOvershoot * 1000 << " ms\n";
    }

    // The fixture's store, with the product's media factory instead of the
    // fake one.
    StudyStore& startWithProductMedia() { return start(makeQtMediaFactory()); }

    double position() const { return store_->player() ? store_->player()->currentTime() : -1; }

    // Runs until the store paused by itself; false when it still plays after
    // `seconds` more seconds than expected.
    bool waitUntilPaused(double seconds)
    {
        return spinUntil([this] { return !store_->playing(); },
                         std::chrono::milliseconds(static_cast<long>(seconds * 1000)) + 20s);
    }

    // What the ticks published since the last play show about a passage that
    // paused by itself at its end.
    void expectPausedAtTheEndOf(const StudySegment& passage)
    {
        EXPECT_FALSE(store().playing());
        EXPECT_FALSE(store().error()) << *store().error();
        EXPECT_EQ(store().playingSegmentID(), passage.id) << "a pause keeps the passage";
        ASSERT_FALSE(playheads.empty());
        // The tick that paused published a position at or past the end, and
        // the tick before it one short of the end: no tick let it play on.
        EXPECT_GE(playheads.back(), passage.end - positionSlack);
        if (playheads.size() >= 2) {
            EXPECT_LT(playheads[playheads.size() - 2], passage.end);
        }
        EXPECT_TRUE(std::is_sorted(playheads.begin(), playheads.end()))
            << ::testing::PrintToString(playheads);
        // Paused, not rewound: the player stays at the passage end.
        const double overshoot = position() - passage.end;
        largestOvershoot = std::max(largestOvershoot, overshoot);
        EXPECT_GE(overshoot, -positionSlack);
        EXPECT_LE(overshoot, pauseBound) << "paused at " << position() << " s for an end at " << passage.end << " s";
    }

    // The first tick after a play that starts at `from` published a position
    // at most one tick later.
    // Where the player stood as `play` returned: read then rather than at the
    // first tick, which a loaded machine may run late.
    void expectStartedAt(double from)
    {
        EXPECT_GE(startedAt, from - positionSlack);
        EXPECT_LE(startedAt, from + pauseBound) << ::testing::PrintToString(playheads);
    }

    void play(const std::optional<StudySegment>& passage)
    {
        playheads.clear();
        store().play(passage);
        startedAt = position();
        ASSERT_FALSE(store().error()) << *store().error();
        ASSERT_TRUE(store().playing());
    }

    std::vector<StudySegment> passages;
    std::vector<double> playheads;
    double startedAt = -1;
    double largestOvershoot = 0;
};

// Short passages of the example, in an order that jumps backwards and forwards.
constexpr std::size_t shortPassages[] = {8, 2, 4};

TEST_F(RealPlayerTest, APassagePlaysFromItsStartAndPausesOnTheFirstTickAfterItsEnd)
{
    for (const auto index : shortPassages) {
        const auto passage = passages[index];
        SCOPED_TRACE("passage " + std::to_string(index) + " from " + std::to_string(passage.start) + " to "
                     + std::to_string(passage.end));
        play(passage);
        EXPECT_EQ(store().playingSegmentID(), passage.id);
        EXPECT_EQ(store().focusedSegmentID(), passage.id);
        EXPECT_NEAR(position(), passage.start, pauseBound);

        ASSERT_TRUE(waitUntilPaused(passage.end - passage.start)) << "still playing at " << position() << " s";
        expectStartedAt(passage.start);
        expectPausedAtTheEndOf(passage);
    }
}

TEST_F(RealPlayerTest, PlayingAPassageAgainAfterItEndedRestartsAtItsStartWithTheSamePlayer)
{
    const auto passage = passages[2];
    play(passage);
    ASSERT_TRUE(waitUntilPaused(passage.end - passage.start));
    const auto* loaded = store().player();

    play(passage);
    EXPECT_EQ(store().player(), loaded) << "the audio was loaded again";
    ASSERT_TRUE(waitUntilPaused(passage.end - passage.start));
    expectStartedAt(passage.start);
    expectPausedAtTheEndOf(passage);
}

TEST_F(RealPlayerTest, PlayingTheRecordingAfterAPauseResumesWherePlaybackPaused)
{
    struct Case {
        const char* name;
        std::size_t passage;
        // Paused by the user this far into the passage; at its end when absent.
        std::optional<double> userPauseAfter;
    };
    const Case cases[] = {
        {"paused by the user inside a passage", 2, 0.5},
        {"paused by the passage's end", 4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto passage = passages[c.passage];
        play(passage);
        if (c.userPauseAfter) {
            ASSERT_TRUE(spinUntil([&] { return store().playhead() >= passage.start + *c.userPauseAfter; }, 20s));
            store().pausePlayback();
            EXPECT_FALSE(store().playing());
            EXPECT_EQ(store().playingSegmentID(), passage.id);
        } else {
            ASSERT_TRUE(waitUntilPaused(passage.end - passage.start));
        }
        const double pausedAt = position();
        const double shown = store().playhead();

        play(std::nullopt);
        EXPECT_EQ(store().playingSegmentID(), std::nullopt);
        EXPECT_EQ(store().focusedSegmentID(), passage.id);
        EXPECT_NEAR(store().playhead(), shown, 1e-9) << "nothing ticked yet";
        // The passage's end no longer stops it.
        ASSERT_TRUE(spinUntil([&] { return !store().playing() || store().playhead() >= passage.end + 0.5; }, 30s));
        EXPECT_TRUE(store().playing()) << "paused at " << position() << " s";
        expectStartedAt(pausedAt);
        store().pausePlayback();
    }
}

TEST_F(RealPlayerTest, PlayingAnotherPassageWhilePlayingJumpsToItWithoutReloading)
{
    struct Case {
        const char* name;
        std::size_t playing;
        std::size_t chosen;
    };
    const Case cases[] = {
        {"to an earlier passage", 8, 2},
        {"to a later passage", 2, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = passages[c.playing];
        play(first);
        const auto* loaded = store().player();
        ASSERT_TRUE(spinUntil([&] { return store().playhead() >= first.start + 0.3; }, 20s));
        ASSERT_TRUE(store().playing());

        const auto chosen = passages[c.chosen];
        play(chosen);
        EXPECT_EQ(store().player(), loaded);
        EXPECT_EQ(store().playingSegmentID(), chosen.id);
        ASSERT_TRUE(waitUntilPaused(chosen.end - chosen.start));
        expectStartedAt(chosen.start);
        expectPausedAtTheEndOf(chosen);
    }
}

TEST_F(RealPlayerTest, TheRecordingPlayedToItsEndStartsAgainFromTheBeginning)
{
    play(std::nullopt);
    ASSERT_NE(store().player(), nullptr);
    const double duration = store().player()->duration();
    EXPECT_NEAR(duration, store().interview()->duration, 0.01);
    store().seek(duration - 0.6);
    playheads.clear();

    ASSERT_TRUE(waitUntilPaused(0.6)) << "still playing at " << position() << " s";
    EXPECT_FALSE(store().error());
    ASSERT_FALSE(playheads.empty());
    EXPECT_GE(store().playhead(), duration - 0.05);

    play(std::nullopt);
    ASSERT_TRUE(spinUntil([&] { return !playheads.empty(); }, 20s));
    expectStartedAt(0);
    EXPECT_TRUE(store().playing());
    store().stopPlayback();
    EXPECT_EQ(store().player(), nullptr);
    EXPECT_EQ(store().playhead(), 0);
}

TEST_F(RealPlayerTest, AnAudioCopyThePlayerCannotUseShowsTheReasonAndNothingPlays)
{
    const auto copy = audioFolder() / store().interview()->audioFilename;
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string message;
    };
    const Case cases[] = {
        {"deleted from the Audio folder", [&] { fs::remove(copy); },
         fileError("lire l’audio", copy, ENOENT).message},
        {"not audio at all", [&] { writeFile(copy, std::string(4096, 'x')); },
         "La lecture de cet audio est indisponible : le fichier n’a pas pu être ouvert par le lecteur."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().stopPlayback();
        c.damage();
        store().setError(std::nullopt);
        store().play(passages[0]);
        EXPECT_EQ(store().error(), c.message);
        EXPECT_FALSE(store().playing());
        EXPECT_EQ(store().player(), nullptr);
    }
}

} // namespace
} // namespace morvane::apptest

int main(int argc, char** argv)
{
    // No real audio output for these tests, whatever the machine has: every
    // real GStreamer audio sink is ranked out, so the automatic sink falls
    // back to its fake sink (which keeps real time); and the sound server is
    // pointed at nothing, so that the list of audio devices is empty and the
    // player uses that automatic sink. Both must be set before the media
    // backend starts.
    ::setenv("GST_PLUGIN_FEATURE_RANK",
             "pulsesink:NONE,pipewiresink:NONE,alsasink:NONE,jackaudiosink:NONE,oss4sink:NONE,osssink:NONE,"
             "openalsink:NONE,sdlaudiosink:NONE",
             1);
    ::setenv("PULSE_SERVER", "unix:/nonexistent/morvane-test-no-sound-server", 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
