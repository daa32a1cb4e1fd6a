// Import of interview audio and its transcription through the real engine
// (the system converter and a fake speech tool), cancellation and job tokens.

#include "store_fixture.h"
#include "test_files.h"

#include <QCoreApplication>

#include <chrono>
#include <csignal>
#include <cerrno>

namespace morvane::apptest {
namespace {

using apptest::operator<<; // cases print as their names

// Signal 0 only checks that the process exists; ESRCH means no such process. A pid of 0 or below
// always counts as not gone, as does a process that exists but cannot be signalled.
bool processGone(int pid)
{
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A mission with two interviews already transcribed, and the fake speech tool.
class ImportTest : public StoreTest {
protected:
    // The library is seeded before start, so the store opens with two transcribed interviews, each
    // with its own audio copy.
    void SetUp() override
    {
        StudyWorkspace workspace;
        workspace.projects.push_back(
            seedMission("Parcours devis", {{passage(0, 1, "Un.")}, {passage(0, 1, "Deux.")}}));
        seedLibrary(workspace);
        installSpeechTool();
        start();
    }

    // at(0) throws instead of reading past the end once the mission has been deleted.
    const StudyProject& mission() { return store().workspace().projects.at(0); }

    // A recording the user chooses in the open panel.
    fs::path choose(const std::string& name, double seconds = 2.0, double amplitude = 0.3)
    {
        // The bytes are always WAVE whatever the extension, so "Entretien client.m4a" holds a WAVE
        // tone; the stored name still follows the chosen extension.
        const auto file = userFiles() / name;
        writeWav(file, seconds, amplitude);
        dialogs_->audioChoice = file;
        return file;
    }

    // The progress text tells transcription apart from the copy phase, which shows `copying`.
    bool transcriptionRuns() { return store().busy() && store().progress() == transcribing; }
};

TEST_F(ImportTest, RecordsTheInterviewThenTranscribesIt)
{
    auto& store = this->store();
    const auto chosen = choose("Entretien client.m4a");
    const auto chosenBytes = readFile(chosen);
    store.setScreen("restitution");
    // English is chosen so the engine's arguments can be checked for " -l en " below.
    store.setLanguage("en");

    store.importAudio();
    EXPECT_EQ(dialogs_->audioPanels, 1);
    EXPECT_TRUE(store.busy());
    EXPECT_TRUE(store.job());
    EXPECT_EQ(store.progress(), copying);
    // The copy phase reports no fraction.
    EXPECT_EQ(store.progressFraction(), std::nullopt);

    // The interview is recorded and selected before its transcription.
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));
    ASSERT_EQ(mission().interviews.size(), 3u);
    const auto recorded = mission().interviews[2];
    EXPECT_EQ(recorded.title, "Entretien client");
    EXPECT_EQ(recorded.participant, "P03");
    EXPECT_EQ(recorded.audioFilename, recorded.id.text() + ".m4a");
    EXPECT_TRUE(recorded.segments.empty());
    EXPECT_EQ(store.interviewID(), recorded.id);
    // Recording the interview moves the screen from "restitution" to "entretiens".
    EXPECT_EQ(store.screen(), "entretiens");
    EXPECT_EQ(store.progressFraction(), std::nullopt);

    pump();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), transcribed);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.job(), std::nullopt);
    EXPECT_EQ(store.progress(), "");
    EXPECT_EQ(store.progressFraction(), std::nullopt);

    const auto done = mission().interviews[2];
    EXPECT_EQ(done.id, recorded.id);
    EXPECT_EQ(done.title, "Entretien client");
    EXPECT_EQ(done.transcript, "Bonjour 1. Au revoir.");
    EXPECT_NEAR(done.duration, 2.0, 0.01);
    EXPECT_EQ(done.note, "");
    ASSERT_EQ(done.segments.size(), 2u);
    EXPECT_EQ(done.segments[0].text, "Bonjour 1.");
    EXPECT_EQ(done.segments[0].originalText, "Bonjour 1.");
    EXPECT_EQ(done.segments[0].speaker, "");
    // The two passages must follow each other: the first ends at 0.9 where the second begins.
    EXPECT_DOUBLE_EQ(done.segments[0].start, 0.0);
    EXPECT_DOUBLE_EQ(done.segments[0].end, 0.9);
    EXPECT_EQ(done.segments[1].text, "Au revoir.");
    EXPECT_DOUBLE_EQ(done.segments[1].start, 0.9);
    EXPECT_DOUBLE_EQ(done.segments[1].end, 1.7);
    EXPECT_NE(done.segments[0].id, done.segments[1].id);
    EXPECT_TRUE(done.findings.empty());

    // The library's copy is transcribed; the user's file stays as it was.
    EXPECT_EQ(readFile(audioFolder() / done.audioFilename), chosenBytes);
    EXPECT_EQ(readFile(chosen), chosenBytes);
    ASSERT_EQ(speechCalls(), 1);
    const auto arguments = readFile(resources() / "engine" / "calls");
    // The language reaches the engine; the chosen file's path must not, since the engine works
    // only on the library's copy.
    EXPECT_NE(arguments.find(" -l en "), std::string::npos) << arguments;
    EXPECT_EQ(arguments.find(chosen.string()), std::string::npos) << "the user's file went to the engine";
    EXPECT_TRUE(entries(workFolder()).empty()) << "the engine left its work folder";

    // Saved: a new start finds it.
    start();
    EXPECT_EQ(this->store().workspace().projects[0].interviews[2], done);
}

TEST_F(ImportTest, ALongFileNameGivesItsFirst250Characters)
{
    // 251 characters and ".wav" fill the 255 bytes a Linux file name may hold.
    const std::string stem(251, 'e');
    choose(stem + ".wav");
    auto& store = this->store();
    store.importAudio();
    pump();
    ASSERT_EQ(mission().interviews.size(), 3u);
    // The 251-character stem is cut to 250 characters for the title, and no error is raised.
    EXPECT_EQ(mission().interviews[2].title, stem.substr(0, 250));
    EXPECT_EQ(store.error(), std::nullopt);
}

TEST_F(ImportTest, ACancelledPanelDoesNothing)
{
    auto& store = this->store();
    // No choice models a cancelled panel: the panel opened once and nothing else happens.
    dialogs_->audioChoice = std::nullopt;
    store.importAudio();
    EXPECT_EQ(dialogs_->audioPanels, 1);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(mission().interviews.size(), 2u);
    EXPECT_EQ(store.error(), std::nullopt);
}

TEST_F(ImportTest, NoPanelWithoutAMissionOrWhileBusy)
{
    auto& store = this->store();
    choose("Entretien.wav");
    // "sleep" keeps the job running, so the second import arrives while busy and must not open a
    // panel.
    setSpeechMode("sleep");
    store.importAudio();
    ASSERT_TRUE(store.busy());
    store.importAudio();
    EXPECT_EQ(dialogs_->audioPanels, 1);
    // The job is cancelled and pumped to its end, because a mission cannot be removed while a job
    // runs.
    store.cancel();
    pump();

    store.deleteProject();
    ASSERT_TRUE(store.workspace().projects.empty());
    // With no mission left, import opens no panel and starts no job.
    store.importAudio();
    EXPECT_EQ(dialogs_->audioPanels, 1);
    EXPECT_FALSE(store.busy());
}

// One refused file: name labels the case, file and bytes are what the user chooses, message is the
// expected error.
struct RefusedCopy {
    const char* name;
    const char* file;
    std::string bytes;
    std::string message;
};

class RefusedCopyTest : public ImportTest, public ::testing::WithParamInterface<RefusedCopy> {};

TEST_P(RefusedCopyTest, EndsTheJobWithoutAnInterview)
{
    auto& store = this->store();
    const auto file = userFiles() / GetParam().file;
    writeFile(file, GetParam().bytes);
    dialogs_->audioChoice = file;
    // The Audio folder is listed before the import, so it can be checked that no copy stays
    // behind.
    const auto before = entries(audioFolder());

    store.importAudio();
    pump();
    EXPECT_EQ(store.error(), GetParam().message);
    EXPECT_EQ(mission().interviews.size(), 2u);
    EXPECT_EQ(entries(audioFolder()), before);
    EXPECT_EQ(store.progress(), "");
    // The refusal comes before any transcription, so the speech tool is never called.
    EXPECT_EQ(speechCalls(), 0);
}

// A text file is refused by its format, and an empty WAVE file by its size, with its name quoted
// in the message.
INSTANTIATE_TEST_SUITE_P(
    Import, RefusedCopyTest,
    ::testing::Values(RefusedCopy{"NotAudio", "notes.txt", "notes",
                                  "Formats acceptés : WAV, M4A, MP3, AIFF, CAF, MP4, OGG, Opus, FLAC ou WebM."},
                      RefusedCopy{"EmptyFile", "vide.wav", "",
                                  "Le fichier « vide.wav » est vide : choisissez un enregistrement qui contient de l’audio."}),
    CaseName());

TEST_F(ImportTest, AMissionGoneBeforeTheRecordRemovesTheCopy)
{
    auto& store = this->store();
    // The selection names a mission the workspace no longer holds.
    store.selectProject(StudyProject("Disparue", "", false));
    choose("Entretien.wav");
    const auto before = entries(audioFolder());
    const auto workspace = store.workspace();

    store.importAudio();
    pump();
    EXPECT_EQ(store.error(), "Mission introuvable.");
    // The whole workspace compares equal: the missing mission is not recreated.
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(entries(audioFolder()), before);
    EXPECT_EQ(speechCalls(), 0);
}

TEST_F(ImportTest, CancellingDuringTheCopyLeavesNoInterviewAndNoCopy)
{
    auto& store = this->store();
    // Thirty seconds of audio make the copy long enough that the cancel arrives while it runs.
    choose("Entretien.wav", 30.0);
    const auto before = entries(audioFolder());
    const auto workspace = store.workspace();

    store.importAudio();
    // Cancelling right after import ends the job at once and shows `stopped`, before the copy
    // returns.
    store.cancel();
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.notice(), stopped);

    // The length is read, then the copy stops between two chunks, or had
    // completed: either way its result changes nothing and the copy goes.
    store.waitForBackgroundWork();
    deliver();
    EXPECT_EQ(entries(audioFolder()), before);
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(speechCalls(), 0);
}

// Quitting never waits for a copy, and no copy outlives the store without an
// interview: whether the copy is cut short or its result is still waiting for
// the main thread when the store goes.
TEST_F(ImportTest, QuittingDuringTheCopyLeavesNoCopy)
{
    // Each pass starts a fresh store on the same library, first with the copy running, then with
    // the copy finished but its result not yet applied.
    for (const bool copyDone : {false, true}) {
        SCOPED_TRACE(copyDone ? "copy done, result not applied" : "copy running");
        auto& store = start();
        choose("Entretien.wav", 30.0);
        const auto before = entries(audioFolder());
        const auto workspace = store.workspace();

        store.importAudio();
        ASSERT_TRUE(store.busy());
        if (copyDone) {
            // After the wait the copy's file is in the Audio folder, one entry more, while its
            // result still waits in the event queue.
            store.waitForBackgroundWork();
            EXPECT_EQ(entries(audioFolder()).size(), before.size() + 1);
        }
        quit();
        EXPECT_EQ(entries(audioFolder()), before);
        // What is on disk equals the workspace before import, so no interview was saved for the
        // dropped copy.
        EXPECT_EQ(libraryOnDisk(libraryRoot()), workspace);
    }
}

// One audio the engine refuses: tool false removes the fake speech tool, message follows the
// `audioKept` prefix.
struct RefusedAudio {
    const char* name;
    double seconds;
    double amplitude;
    bool tool;
    std::string message;
};

class RefusedAudioTest : public ImportTest, public ::testing::WithParamInterface<RefusedAudio> {};

TEST_P(RefusedAudioTest, KeepsTheInterviewAndItsAudioForARetry)
{
    auto& store = this->store();
    if (!GetParam().tool)
        fs::remove(resources() / "engine" / "whisper-cli");
    choose("Entretien.wav", GetParam().seconds, GetParam().amplitude);
    store.importAudio();
    pump();

    // Every case keeps the recorded interview and its copy, so the error begins with `audioKept`.
    EXPECT_EQ(store.error(), audioKept + GetParam().message);
    EXPECT_EQ(store.notice(), std::nullopt);
    ASSERT_EQ(mission().interviews.size(), 3u);
    const auto kept = mission().interviews[2];
    EXPECT_TRUE(kept.segments.empty());
    EXPECT_EQ(kept.transcript, "");
    EXPECT_TRUE(fs::exists(audioFolder() / kept.audioFilename));
    EXPECT_EQ(store.interviewID(), kept.id);
    // All three refusals come before the speech tool runs.
    EXPECT_EQ(speechCalls(), 0);
    EXPECT_TRUE(entries(workFolder()).empty());

    // Retrying runs the engine again on the stored copy.
    store.setError(std::nullopt);
    store.retryTranscription();
    EXPECT_TRUE(store.busy());
    pump();
    EXPECT_EQ(store.error(), audioKept + GetParam().message);
    // A refused retry leaves the interview exactly as it was.
    EXPECT_EQ(mission().interviews[2], kept);
}

// 0.2 s is below the 0.3 s minimum, an amplitude of 0 writes all-zero samples, and the third case
// has no speech tool.
INSTANTIATE_TEST_SUITE_P(
    Transcription, RefusedAudioTest,
    ::testing::Values(
        RefusedAudio{"TooShort", 0.2, 0.3, true, "Choisissez un audio de 0,3 seconde à 2 heures."},
        RefusedAudio{"Silent", 1.0, 0.0, true, "Aucune voix détectée : l’audio est silencieux ou trop faible."},
        RefusedAudio{"NoSpeechTool", 1.0, 0.3, false,
                     "Moteur Whisper absent. Reconstruisez l’application avec scripts/build_app.py."}),
    CaseName());

TEST_F(ImportTest, ARecognitionWithoutTimedSegmentsKeepsTheTextAndExplains)
{
    auto& store = this->store();
    setSpeechMode("nosegments");
    choose("Entretien.wav");
    store.importAudio();
    pump();

    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), transcribed);
    const auto& interview = mission().interviews[2];
    EXPECT_EQ(interview.transcript, "Bonjour sans repères.");
    EXPECT_TRUE(interview.segments.empty());
    // The text is kept without passages, and the interview carries the note that no sourced
    // findings will come.
    EXPECT_EQ(interview.note, noTimedPassages);

    // Still without passages: a retry is offered, and a good one clears the note.
    setSpeechMode("ok");
    // A retry is allowed because the interview still has no passages.
    store.retryTranscription();
    pump();
    EXPECT_EQ(mission().interviews[2].segments.size(), 2u);
    EXPECT_EQ(mission().interviews[2].note, "");
}

TEST_F(ImportTest, RetryingAnInterviewWithPassagesDoesNothing)
{
    auto& store = this->store();
    // The seeded interview the store has selected already has passages, so a retry starts no job
    // and calls no tool.
    ASSERT_FALSE(store.interview()->segments.empty());
    store.retryTranscription();
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.job(), std::nullopt);
    EXPECT_EQ(speechCalls(), 0);
}

TEST_F(ImportTest, CancellingDuringTheTranscriptionKeepsTheInterviewAndStopsTheTool)
{
    auto& store = this->store();
    setSpeechMode("sleep");
    choose("Entretien.wav");
    store.importAudio();
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));
    // The pid lets the test check that cancelling ends the tool process itself.
    const auto pid = sleepingTool(resources() / "engine");
    ASSERT_GT(pid, 0);

    store.cancel();
    // At once, without waiting for the engine.
    EXPECT_EQ(store.notice(), stopped);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.job(), std::nullopt);
    EXPECT_EQ(store.progress(), "");
    EXPECT_EQ(store.progressFraction(), std::nullopt);

    // Waiting for the background work lets the tool be stopped and the work folder emptied before
    // the checks.
    store.waitForBackgroundWork();
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(entries(workFolder()).empty());

    // A new job starts before the cancelled one's late result is applied;
    // its own result waits behind the gate.
    setSpeechMode("gate");
    store.retryTranscription();
    ASSERT_TRUE(store.busy());
    const auto job = store.job();
    // Only the cancelled job's late result can be delivered here; it leaves the new job, its
    // progress and the `stopped` notice untouched.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(store.busy());
    EXPECT_EQ(store.job(), job);
    EXPECT_EQ(store.progress(), transcribing);
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), stopped);

    // Opening the gate lets the new job's tool answer, and its result is the one applied.
    openSpeechGate();
    pump();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), transcribed);
    const auto& interview = mission().interviews[2];
    ASSERT_EQ(interview.segments.size(), 2u);
    EXPECT_EQ(interview.segments[0].text, "Bonjour 2.");
}

TEST_F(ImportTest, ALateResultIsDroppedEvenAfterANewJobStarted)
{
    auto& store = this->store();
    choose("Entretien.wav");
    store.importAudio();
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));
    const auto interviewID = *store.interviewID();

    // The first transcription is done and its result waits in the event queue.
    store.waitForBackgroundWork();
    ASSERT_EQ(speechCalls(), 1);
    // The cancel comes after the tool finished but before its result is applied.
    store.cancel();
    setSpeechMode("gate");
    store.retryTranscription();
    ASSERT_TRUE(store.busy());
    const auto job = store.job();

    // Only the first job's result can have come back: it changes nothing.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(mission().interviews[2].segments.empty());
    EXPECT_EQ(mission().interviews[2].transcript, "");
    EXPECT_TRUE(store.busy());
    EXPECT_EQ(store.job(), job);
    EXPECT_EQ(store.notice(), stopped);
    EXPECT_EQ(store.error(), std::nullopt);

    openSpeechGate();
    pump();

    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), transcribed);
    const auto& interview = mission().interviews[2];
    EXPECT_EQ(interview.id, interviewID);
    // The transcript comes from the second call, not from the dropped first one.
    EXPECT_EQ(interview.transcript, "Bonjour 2. Au revoir.");
    ASSERT_EQ(interview.segments.size(), 2u);
    EXPECT_EQ(interview.segments[0].text, "Bonjour 2.");
}

TEST_F(ImportTest, RenamingDuringTheTranscriptionKeepsTheNewName)
{
    auto& store = this->store();
    choose("Entretien.wav");
    store.importAudio();
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));

    // The rename is accepted while the transcription runs, and the applied result keeps the new
    // title and participant.
    EXPECT_TRUE(store.renameInterview("Entretien Clara", "P09"));
    pump();
    const auto& interview = mission().interviews[2];
    EXPECT_EQ(interview.title, "Entretien Clara");
    EXPECT_EQ(interview.participant, "P09");
    EXPECT_EQ(interview.segments.size(), 2u);
    EXPECT_EQ(store.notice(), transcribed);
}

TEST_F(ImportTest, AMissionCannotBeRemovedWhileBusy)
{
    auto& store = this->store();
    choose("Entretien.wav");
    store.importAudio();
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));

    // Deletion is refused while busy, silently: the mission stays and no notice is shown.
    store.deleteProject();
    EXPECT_EQ(store.workspace().projects.size(), 1u);
    EXPECT_EQ(store.notice(), std::nullopt);
    pump();
    EXPECT_EQ(mission().interviews.size(), 3u);
    EXPECT_EQ(mission().interviews[2].segments.size(), 2u);
}

TEST_F(ImportTest, QuittingDuringTheTranscriptionStopsTheToolAndKeepsTheInterview)
{
    auto& store = this->store();
    setSpeechMode("sleep");
    choose("Entretien.wav");
    store.importAudio();
    ASSERT_TRUE(pumpUntil([&] { return transcriptionRuns(); }));
    const auto interviewID = *store.interviewID();
    const auto pid = sleepingTool(resources() / "engine");

    // Quitting stops the sleeping tool and empties the work folder without waiting for a result.
    quit();
    EXPECT_TRUE(processGone(pid));
    EXPECT_TRUE(entries(workFolder()).empty());

    // The next start shows it ready for a retry.
    auto& again = start();
    ASSERT_EQ(again.workspace().projects[0].interviews.size(), 3u);
    const auto kept = again.workspace().projects[0].interviews[2];
    EXPECT_EQ(kept.id, interviewID);
    EXPECT_TRUE(kept.segments.empty());
    EXPECT_TRUE(fs::exists(audioFolder() / kept.audioFilename));
    // The interview is selected first, as the retries above run on the interview the store has
    // selected.
    again.selectInterview(interviewID);
    setSpeechMode("ok");
    again.retryTranscription();
    pump();
    EXPECT_EQ(again.workspace().projects[0].interviews[2].segments.size(), 2u);
}

// Recordings made by Debian's own tools, imported and converted by the real
// ffmpeg (the speech tool is the fake one).
class RealRecordingTest : public ImportTest {
protected:
    // Runs ffmpeg quietly on a generated source into `name` in the user's files.
    fs::path made(const std::string& name, const std::vector<std::string>& input,
                  const std::vector<std::string>& output)
    {
        const auto file = userFiles() / name;
        fs::create_directories(userFiles());
        // Quiet, never reading standard input, and overwriting the output; input options come
        // before output options and the output path last.
        std::vector<std::string> command{"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
        command.insert(command.end(), input.begin(), input.end());
        command.insert(command.end(), output.begin(), output.end());
        command.push_back(file.string());
        // The tool's output goes to a log beside the file.
        testsupport::mustRun(command, userFiles() / (name + ".log"));
        return file;
    }

    // Two seconds of a 440 Hz tone.
    fs::path tone(const std::string& name, const std::vector<std::string>& output)
    {
        // A 440 Hz sine, two seconds long at 44.1 kHz, encoded as `output` asks.
        return made(name, {"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100"}, output);
    }

    // Silence, 8 kHz mono 8-bit WAVE: about 8 KB a second.
    fs::path silence(const std::string& name, double seconds)
    {
        // Unsigned 8-bit samples at 8 kHz are 8000 bytes a second: 7260 s gives about 58 MB.
        return made(name, {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", std::to_string(seconds)},
                    {"-c:a", "pcm_u8"});
    }
};

// One format: file is the chosen name, encoding the encoder arguments, stored the extension
// expected on the library's copy.
struct RecordingFormat {
    const char* name;
    const char* file;
    std::vector<std::string> encoding;
    // The extension of the library's copy.
    const char* stored;
};

class RecordingFormatTest : public RealRecordingTest, public ::testing::WithParamInterface<RecordingFormat> {};

TEST_P(RecordingFormatTest, IsImportedConvertedAndTranscribed)
{
    const auto& c = GetParam();
    const auto chosen = tone(c.file, c.encoding);
    dialogs_->audioChoice = chosen;
    auto& store = this->store();
    store.importAudio();
    pump();

    EXPECT_EQ(store.error(), std::nullopt) << *store.error();
    EXPECT_EQ(store.notice(), transcribed);
    ASSERT_EQ(mission().interviews.size(), 3u);
    const auto& done = mission().interviews[2];
    // The title is the stem: "Réunion 2.webm" gives "Réunion 2".
    EXPECT_EQ(done.title, chosen.stem().string());
    // The stored extension is lower case: "ENTRETIEN.FLAC" is stored as "flac".
    EXPECT_EQ(done.audioFilename, done.id.text() + "." + c.stored);
    EXPECT_EQ(readFile(audioFolder() / done.audioFilename), readFile(chosen));
    // The converter decoded the whole recording (encoders pad a few ms).
    EXPECT_NEAR(done.duration, 2.0, 0.03);
    EXPECT_EQ(done.segments.size(), 2u);
    EXPECT_EQ(speechCalls(), 1);
    EXPECT_TRUE(entries(workFolder()).empty());
}

// "oga" is FLAC in an Ogg container and keeps its own extension; two WebM cases differ only by
// codec.
INSTANTIATE_TEST_SUITE_P(
    Linux, RecordingFormatTest,
    ::testing::Values(RecordingFormat{"OggVorbis", "Entretien.ogg", {"-c:a", "libvorbis"}, "ogg"},
                      RecordingFormat{"OggAudio", "Entretien.oga", {"-c:a", "flac", "-f", "ogg"}, "oga"},
                      RecordingFormat{"Opus", "Entretien.opus", {"-c:a", "libopus"}, "opus"},
                      RecordingFormat{"Flac", "Entretien.flac", {"-c:a", "flac"}, "flac"},
                      RecordingFormat{"FlacInCapitals", "ENTRETIEN.FLAC", {"-c:a", "flac", "-f", "flac"}, "flac"},
                      RecordingFormat{"WebM", "Entretien.webm", {"-c:a", "libopus"}, "webm"},
                      RecordingFormat{"WebMVorbis", "Réunion 2.webm", {"-c:a", "libvorbis"}, "webm"},
                      RecordingFormat{"Mp3", "Entretien.mp3", {"-c:a", "libmp3lame"}, "mp3"}),
    CaseName());

TEST_F(RealRecordingTest, ACorruptRecordingIsNamedAsTheUserKnowsIt)
{
    // An AAC recording cut in the middle, as an interrupted transfer leaves
    // it: its index (at the end of the file) is missing.
    const auto whole = tone("entier.m4a", {"-c:a", "aac"});
    const auto bytes = readFile(whole);
    const auto cut = userFiles() / "Entretien abîmé.m4a";
    // The first half of the file is kept, so the end of the file is missing.
    writeFile(cut, bytes.substr(0, bytes.size() / 2));
    dialogs_->audioChoice = cut;
    auto& store = this->store();
    store.importAudio();
    pump();

    // The message names the file as the user chose it, not by its library name.
    const auto message = audioKept + "Impossible de convertir « Entretien abîmé.m4a » : le fichier est endommagé ou "
                                     "son format n’est pas reconnu.";
    EXPECT_EQ(store.error(), message);
    ASSERT_EQ(mission().interviews.size(), 3u);
    const auto kept = mission().interviews[2];
    EXPECT_TRUE(fs::exists(audioFolder() / kept.audioFilename));
    EXPECT_EQ(speechCalls(), 0);
    EXPECT_TRUE(entries(workFolder()).empty());

    // A retry names it by its title and the extension of its copy.
    store.setError(std::nullopt);
    // The retry fails on the stored copy with the same message.
    store.retryTranscription();
    pump();
    EXPECT_EQ(store.error(), message);
}

// One long-recording case: realProber picks the prober, message is the expected refusal, recorded
// says whether an interview and copy stay.
struct LongRecording {
    const char* name;
    // The prober the engine runs: the real one, or one that cannot tell.
    bool realProber;
    // The refusal, and whether the interview was recorded first.
    std::string message;
    bool recorded;
};

class LongRecordingTest : public RealRecordingTest, public ::testing::WithParamInterface<LongRecording> {};

// Two hours and one minute: refused before any copy when the prober reads
// its length; otherwise copied, converted, then refused as before.
TEST_P(LongRecordingTest, IsRefusedWithTheLengthMessage)
{
    const auto& c = GetParam();
    // A prober that always exits 1 replaces the real one; start runs again because the options are
    // handed to the store only when it is built.
    if (!c.realProber) {
        const auto failing = userFiles() / "bin" / "ffprobe";
        writeExecutable(failing, "#!/bin/sh\nexit 1\n");
        options_.engine.prober = failing;
        start();
    }
    // 7260 s is two hours and one minute.
    const auto chosen = silence("Entretien long.wav", 7260);
    dialogs_->audioChoice = chosen;
    const auto before = entries(audioFolder());
    auto& store = this->store();

    const auto started = std::chrono::steady_clock::now();
    store.importAudio();
    pump();
    // The time to the refusal is recorded as a test property.
    const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    RecordProperty("secondsToRefusal", std::to_string(took));

    EXPECT_EQ(store.error(), c.message);
    EXPECT_EQ(store.busy(), false);
    // Refused before the copy: still two interviews; refused after conversion: a third interview
    // and one more file in Audio.
    EXPECT_EQ(mission().interviews.size(), c.recorded ? 3u : 2u);
    EXPECT_EQ(entries(audioFolder()).size(), before.size() + (c.recorded ? 1 : 0));
    EXPECT_EQ(speechCalls(), 0);
    EXPECT_TRUE(entries(workFolder()).empty());
}

// Only the case refused after the copy has the `audioKept` prefix, because only there is the
// interview kept.
INSTANTIATE_TEST_SUITE_P(
    Import, LongRecordingTest,
    ::testing::Values(LongRecording{"Probed", true, "Choisissez un audio de 0,3 seconde à 2 heures.", false},
                      LongRecording{"NotProbed", false, audioKept + "Choisissez un audio de 0,3 seconde à 2 heures.",
                                    true}),
    CaseName());

} // namespace
} // namespace morvane::apptest
