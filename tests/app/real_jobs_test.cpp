// The store's jobs through the real tools, found where the product finds them:
// a resource folder holding engine/whisper-cli, rewriter/llama-completion and
// the models under their product names (links to the tools of the tools cache
// and to the tiny models of the runtime's setup test). The recording is French
// speech from espeak-ng, imported as AAC through the fake open panel and
// converted by the real ffmpeg. The tiny speech model has random weights: what
// it "hears" is random, so only the structure of the passages is checked.

#include "event_wait.h"
#include "real_tools.h"
#include "store_fixture.h"

#include "audio_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unordered_set>

namespace morvane::apptest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string speech = "Bonjour, merci d’avoir accepté cet entretien. Pouvez-vous me raconter votre dernier "
                           "achat en ligne ? J’ai commandé un canapé le soir, depuis mon téléphone. Le paiement a "
                           "échoué deux fois, alors j’ai abandonné.";
const std::string incomplete =
    "La préparation est incomplète. Les sources restent disponibles ; aucun constat de cet extrait n'a été ajouté.";

// What the store published when the workspace changed, and whether the
// library file then held exactly that workspace.
struct Publication {
    std::size_t interviews = 0;
    std::size_t passages = 0;
    std::size_t findings = 0;
    bool busy = false;
    std::string progress;
    bool fileHoldsIt = false;
};

class RealJobsTest : public StoreTest {
protected:
    void SetUp() override
    {
        fs::create_directories(resources() / "engine");
        fs::create_directories(resources() / "models");
        fs::create_symlink(realtools::prepared("WHISPER_CLI"), resources() / "engine" / "whisper-cli");
        fs::create_symlink(realtools::prepared("MORVANE_TINY_WHISPER"),
                           resources() / "models" / "ggml-large-v3-turbo-q5_0.bin");

        const auto spoken = userFiles() / "parole.wav";
        realtools::speakFrench(spoken, speech);
        const auto measured = openAudio(spoken);
        ASSERT_TRUE(measured) << measured.error().errorDescription();
        spokenSeconds = measured->duration();
        recording = userFiles() / "Entretien client.m4a";
        realtools::mustRun(
            {"ffmpeg", "-nostdin", "-y", "-i", spoken.string(), "-c:a", "aac", recording.string()},
            userFiles() / "aac.log");

        // A fixed end marker, so that a scripted model can end its answer with it.
        options_.analysisMarkers = [] { return std::string(fixedMarker); };
        auto& store = start();
        ASSERT_TRUE(store.engineAvailable());
        ASSERT_TRUE(store.createProject("Parcours devis", "Comprendre les abandons de commande."));
        QObject::connect(&store, &StudyStore::workspaceChanged, &store, [this] { publications.push_back(now()); });
        QObject::connect(&store, &StudyStore::progressChanged, &store,
                         [this] { progressTexts.push_back(store_->progress()); });
        QObject::connect(&store, &StudyStore::busyChanged, &store, [this] { busyStates.push_back(store_->busy()); });
    }

    void TearDown() override
    {
        // The store publishes as it goes, into this fixture's members.
        quit();
    }

    // The real completion tool with a scripted model (the name of the
    // variable that locates it).
    void installRealCompletionTool(const char* model)
    {
        fs::create_directories(resources() / "rewriter");
        fs::create_symlink(realtools::prepared("LLAMA_COMPLETION"), resources() / "rewriter" / "llama-completion");
        fs::create_symlink(realtools::prepared(model), resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf");
    }

    static constexpr const char* fixedMarker = "[MORVANE_ETUDE_2C4B9F1D]";

    Publication now()
    {
        Publication publication;
        const auto& workspace = store_->workspace();
        for (const auto& mission : workspace.projects) {
            for (const auto& interview : mission.interviews) {
                ++publication.interviews;
                publication.passages += interview.segments.size();
                publication.findings += interview.findings.size();
            }
        }
        publication.busy = store_->busy();
        publication.progress = store_->progress();
        publication.fileHoldsIt = onDisk() == workspace;
        return publication;
    }

    // The workspace the library file holds, read by a library of its own.
    std::optional<StudyWorkspace> onDisk() const { return libraryOnDisk(libraryRoot()); }

    bool waitForTheJob() { return spinUntil([this] { return !store_->busy(); }, 300s); }

    void forgetPublications()
    {
        publications.clear();
        progressTexts.clear();
        busyStates.clear();
    }

    // Imports the recording and waits for its transcription.
    void importAndTranscribe()
    {
        auto& store = this->store();
        dialogs_->audioChoice = recording;
        store.importAudio();
        ASSERT_TRUE(waitForTheJob()) << "still " << store.progress();
        ASSERT_FALSE(store.error()) << *store.error();
        ASSERT_NE(store.interview(), nullptr);
        ASSERT_FALSE(store.interview()->segments.empty());
        forgetPublications();
    }

    const StudyInterview& interview() { return *store().interview(); }

    double spokenSeconds = 0;
    fs::path recording;
    std::vector<Publication> publications;
    std::vector<std::string> progressTexts;
    std::vector<bool> busyStates;
};

TEST_F(RealJobsTest, AnImportedFrenchRecordingBecomesTimedPassagesSavedStepByStep)
{
    auto& store = this->store();
    const auto missionID = store.projectID();
    dialogs_->audioChoice = recording;
    store.importAudio();

    EXPECT_TRUE(store.busy());
    EXPECT_EQ(store.progress(), copying);
    EXPECT_EQ(store.progressFraction(), std::nullopt);
    ASSERT_TRUE(waitForTheJob()) << "still " << store.progress();

    EXPECT_EQ(store.error(), std::nullopt) << *store.error();
    EXPECT_EQ(store.notice(), transcribed);
    EXPECT_EQ(store.progress(), "");
    EXPECT_EQ(store.progressFraction(), std::nullopt);
    EXPECT_THAT(progressTexts, ElementsAre(copying, transcribing, ""));
    EXPECT_THAT(busyStates, ElementsAre(true, false));

    // Two saves, each published only once the file held it: the interview
    // recorded while the job goes on, then its passages.
    ASSERT_EQ(publications.size(), 2U);
    EXPECT_EQ(publications[0].interviews, 1U);
    EXPECT_EQ(publications[0].passages, 0U);
    EXPECT_TRUE(publications[0].busy);
    EXPECT_TRUE(publications[0].fileHoldsIt);
    EXPECT_EQ(publications[1].interviews, 1U);
    EXPECT_GT(publications[1].passages, 0U);
    EXPECT_TRUE(publications[1].busy);
    EXPECT_EQ(publications[1].progress, transcribing);
    EXPECT_TRUE(publications[1].fileHoldsIt);

    ASSERT_EQ(store.projectID(), missionID);
    ASSERT_NE(store.interview(), nullptr);
    const auto& recorded = interview();
    EXPECT_EQ(recorded.title, "Entretien client");
    EXPECT_EQ(recorded.participant, "P01");
    EXPECT_EQ(recorded.audioFilename, recorded.id.text() + ".m4a");
    EXPECT_THAT(entries(audioFolder()), ElementsAre(recorded.audioFilename));
    EXPECT_EQ(readFile(audioFolder() / recorded.audioFilename), readFile(recording)) << "the copy is the file chosen";
    // AAC pads the start of the audio slightly.
    EXPECT_NEAR(recorded.duration, spokenSeconds, 0.1);
    EXPECT_FALSE(recorded.transcript.empty());
    EXPECT_EQ(recorded.note, "");
    EXPECT_THAT(recorded.findings, IsEmpty());
    EXPECT_THAT(recorded.analyzedSegmentIDs, IsEmpty());
    std::unordered_set<Uuid> ids;
    double previousStart = 0;
    for (const auto& passage : recorded.segments) {
        SCOPED_TRACE(passage.text);
        ids.insert(passage.id);
        EXPECT_GE(passage.start, previousStart);
        EXPECT_LE(passage.start, passage.end);
        EXPECT_LE(passage.end, recorded.duration) << "the tool's ends past the audio are pulled back inside";
        EXPECT_FALSE(passage.text.empty());
        EXPECT_EQ(passage.originalText, passage.text);
        EXPECT_EQ(passage.speaker, "");
        EXPECT_NE(recorded.transcript.find(passage.text), std::string::npos);
        previousStart = passage.start;
    }
    EXPECT_EQ(ids.size(), recorded.segments.size());

    EXPECT_EQ(onDisk(), store.workspace());
    EXPECT_TRUE(fs::exists(libraryRoot() / "missions.previous.json"));
    EXPECT_THAT(entries(workFolder()), IsEmpty()) << "the engine's work folder is removed";
    EXPECT_THAT(realtools::childrenOfThisProcess(), IsEmpty());
}

TEST_F(RealJobsTest, AFindingsAnswerTheRealToolEndsWithoutTheCallsMarkerIsRefusedAndNothingIsSaved)
{
    // The scripted model answers a valid array citing passage 0, but without
    // the end marker of the call: the analyzer refuses the answer, and the
    // store must keep everything as it was.
    installRealCompletionTool("MORVANE_SCRIPTED_LLAMA_FINDINGS");
    ASSERT_NO_FATAL_FAILURE(importAndTranscribe());
    auto& store = this->store();
    const auto before = readFile(libraryRoot() / "missions.json");
    const auto workspace = store.workspace();

    store.prepareFindings();
    EXPECT_TRUE(store.busy());
    EXPECT_EQ(store.progress(), "Préparation des constats · passage 1 sur 1");
    EXPECT_EQ(store.progressFraction(), 0.0);
    ASSERT_TRUE(waitForTheJob()) << "still " << store.progress();

    EXPECT_EQ(store.error(), findingsKept + incomplete);
    EXPECT_EQ(store.progress(), "");
    EXPECT_EQ(store.progressFraction(), std::nullopt);
    EXPECT_THAT(busyStates, ElementsAre(true, false));
    EXPECT_THAT(publications, IsEmpty());
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(readFile(libraryRoot() / "missions.json"), before);
    EXPECT_THAT(entries(workFolder()), IsEmpty()) << "the runner's work folder is removed";
    EXPECT_THAT(realtools::childrenOfThisProcess(), IsEmpty());

    // Nothing was examined: the same passages are submitted again.
    store.setError(std::nullopt);
    store.prepareFindings();
    EXPECT_EQ(store.progress(), "Préparation des constats · passage 1 sur 1");
    ASSERT_TRUE(waitForTheJob());
    EXPECT_EQ(store.error(), findingsKept + incomplete);
    EXPECT_EQ(readFile(libraryRoot() / "missions.json"), before);
}

TEST_F(RealJobsTest, FindingsOnRealPassagesAreAppendedUnverifiedAndSavedWithTheExaminedPassages)
{
    // The real completion tool, with a model scripted to answer one finding
    // citing the first passage of the batch, ended by the call's marker.
    installRealCompletionTool("MORVANE_SCRIPTED_LLAMA_FINDINGS_MARKED");
    ASSERT_NO_FATAL_FAILURE(importAndTranscribe());
    auto& store = this->store();
    const auto passages = interview().segments;

    store.prepareFindings();
    EXPECT_EQ(store.progress(), "Préparation des constats · passage 1 sur 1");
    ASSERT_TRUE(waitForTheJob()) << "still " << store.progress();

    EXPECT_EQ(store.error(), std::nullopt) << *store.error();
    EXPECT_EQ(store.notice(), findingsReady);
    ASSERT_EQ(interview().findings.size(), 1U);
    const auto& finding = interview().findings[0];
    EXPECT_EQ(finding.title, "Accueil");
    EXPECT_EQ(finding.observation, "Bonjour");
    EXPECT_FALSE(finding.verified);
    EXPECT_TRUE(finding.assisted);
    EXPECT_THAT(finding.sourceIDs, ElementsAre(passages[0].id));
    std::vector<Uuid> expected;
    for (const auto& passage : passages)
        expected.push_back(passage.id);
    EXPECT_THAT(interview().analyzedSegmentIDs, ::testing::UnorderedElementsAreArray(expected));
    EXPECT_EQ(interview().segments, passages);

    ASSERT_EQ(publications.size(), 1U);
    EXPECT_EQ(publications[0].findings, 1U);
    EXPECT_TRUE(publications[0].fileHoldsIt);
    EXPECT_EQ(onDisk(), store.workspace());

    store.prepareFindings();
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.notice(), allExamined);
}

} // namespace
} // namespace morvane::apptest
