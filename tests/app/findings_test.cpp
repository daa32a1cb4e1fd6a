// Findings: the preparation job through the real analyzer and runner with a
// fake completion tool, and the manual edits of findings and passages.

#include "store_fixture.h"

#include "study_suggestion_parser.h"

#include <QObject>

#include <algorithm>
#include <csignal>
#include <cerrno>

namespace morvane::apptest {
namespace {

using apptest::operator<<; // cases print as their names

// Every value the progress fields take, in order.
class ProgressLog {
public:
    explicit ProgressLog(StudyStore& store)
    {
        QObject::connect(&store, &StudyStore::progressChanged, &context_,
                         [this, &store] { texts.push_back(store.progress()); });
        QObject::connect(&store, &StudyStore::progressFractionChanged, &context_,
                         [this, &store] { fractions.push_back(store.progressFraction()); });
    }
    std::vector<std::string> texts;
    std::vector<std::optional<double>> fractions;

private:
    QObject context_;
};

std::string batchProgress(int index, int count)
{
    return "Préparation des constats · passage " + std::to_string(index) + " sur " + std::to_string(count);
}

// A passage whose text fills most of a batch: each one goes alone.
StudySegment largePassage(double start, const std::string& label)
{
    std::string text = label;
    while (text.size() < 6000)
        text += " mot";
    return passage(start, start + 2, text);
}

std::vector<Uuid> sorted(std::vector<Uuid> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<Uuid> idsOf(const std::vector<StudySegment>& passages)
{
    std::vector<Uuid> ids;
    for (const auto& segment : passages)
        ids.push_back(segment.id);
    return sorted(ids);
}

class FindingsTest : public StoreTest {
protected:
    // The selected mission holds the interview under test and a second one.
    void seed(std::vector<StudySegment> passages, const std::function<void(StudyInterview&)>& adjust = nullptr)
    {
        auto mission = seedMission("Parcours devis", {std::move(passages), {passage(0, 1, "Autre entretien.")}},
                                   "Comprendre l’abandon du devis.");
        if (adjust)
            adjust(mission.interviews[0]);
        StudyWorkspace workspace;
        workspace.projects.push_back(mission);
        seedLibrary(workspace);
        installCompletionTool();
        start();
    }

    const StudyInterview& interview() { return store().workspace().projects.at(0).interviews.at(0); }
    const StudyInterview& other() { return store().workspace().projects.at(0).interviews.at(1); }
    bool batchRuns(int index, int count) { return store().busy() && store().progress() == batchProgress(index, count); }
};

TEST_F(FindingsTest, PreparesOnlyThePendingPassages)
{
    const auto first = passage(0, 2, "Je ne trouvais pas le prix.");
    const auto second = passage(2, 4, "J’ai ouvert un comparateur.");
    const auto third = passage(4, 6, "Le formulaire était long.", "Clara");
    const StudyFinding manual("Écrit à la main", "Observation.", "", {first.id}, false);
    seed({first, second, third}, [&](StudyInterview& interview) {
        interview.analyzedSegmentIDs = {first.id};
        interview.findings = {manual};
    });
    auto& store = this->store();
    store.play(first);
    ASSERT_TRUE(store.playing());
    ProgressLog log(store);

    store.prepareFindings();
    EXPECT_TRUE(store.busy());
    EXPECT_FALSE(store.playing()) << "preparing stops playback";
    EXPECT_EQ(store.player(), nullptr);
    pump();

    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), findingsReady);
    EXPECT_EQ(log.texts, (std::vector<std::string>{batchProgress(1, 1), ""}));
    EXPECT_EQ(log.fractions, (std::vector<std::optional<double>>{0.0, std::nullopt}));

    const auto& result = interview();
    ASSERT_EQ(result.findings.size(), 2u);
    EXPECT_EQ(result.findings[0], manual);
    const auto& proposed = result.findings[1];
    EXPECT_EQ(proposed.title, "Constat 1");
    EXPECT_EQ(proposed.observation, "Observation 1.");
    EXPECT_EQ(proposed.question, "");
    EXPECT_EQ(proposed.sourceIDs, std::vector<Uuid>{second.id});
    EXPECT_FALSE(proposed.verified);
    EXPECT_TRUE(proposed.assisted);
    EXPECT_EQ(sorted(result.analyzedSegmentIDs), idsOf({first, second, third}));
    EXPECT_EQ(result.segments, (std::vector<StudySegment>{first, second, third}));

    // The model saw the objective and the two pending passages only.
    ASSERT_EQ(completionCalls(), 1);
    const auto prompt = completionPrompt(1);
    EXPECT_NE(prompt.find("Comprendre l’abandon du devis."), std::string::npos);
    EXPECT_EQ(prompt.find(first.text), std::string::npos);
    EXPECT_NE(prompt.find(second.text), std::string::npos);
    EXPECT_NE(prompt.find(third.text), std::string::npos);
    EXPECT_TRUE(entries(workFolder()).empty()) << "the runner left its work folder";

    // Everything is examined now.
    store.prepareFindings();
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.notice(), allExamined);
    EXPECT_EQ(completionCalls(), 1);
}

TEST_F(FindingsTest, SavesBatchByBatch)
{
    const std::vector<StudySegment> passages{largePassage(0, "Passage A"), largePassage(2, "Passage B"),
                                             largePassage(4, "Passage C")};
    seed(passages);
    auto& store = this->store();
    ProgressLog log(store);
    std::vector<std::size_t> findingsAtEachSave;
    QObject context;
    QObject::connect(&store, &StudyStore::workspaceChanged, &context,
                     [&] { findingsAtEachSave.push_back(interview().findings.size()); });

    store.prepareFindings();
    pump();

    EXPECT_EQ(store.notice(), findingsReady);
    EXPECT_EQ(log.texts, (std::vector<std::string>{batchProgress(1, 3), batchProgress(2, 3), batchProgress(3, 3), ""}));
    EXPECT_EQ(log.fractions, (std::vector<std::optional<double>>{0.0, 1.0 / 3, 2.0 / 3, std::nullopt}));
    EXPECT_EQ(findingsAtEachSave, (std::vector<std::size_t>{1, 2, 3}));
    const auto& result = interview();
    ASSERT_EQ(result.findings.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result.findings[i].title, "Constat " + std::to_string(i + 1));
        EXPECT_EQ(result.findings[i].sourceIDs, std::vector<Uuid>{passages[i].id});
    }
    EXPECT_EQ(sorted(result.analyzedSegmentIDs), idsOf(passages));
    EXPECT_EQ(other().findings.size(), 0u);
}

TEST_F(FindingsTest, AFailingBatchKeepsTheBatchesAlreadySaved)
{
    const std::vector<StudySegment> passages{largePassage(0, "Passage A"), largePassage(2, "Passage B"),
                                             largePassage(4, "Passage C")};
    seed(passages);
    setCompletionMode(2, "garbage");
    auto& store = this->store();
    ProgressLog log(store);

    store.prepareFindings();
    pump();

    auto refusal = StudySuggestionParser::parse("Voici mes constats.", {passages[1]});
    ASSERT_FALSE(refusal);
    EXPECT_EQ(store.error(), findingsKept + refusal.error().message);
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(log.texts, (std::vector<std::string>{batchProgress(1, 3), batchProgress(2, 3), ""}));
    EXPECT_EQ(completionCalls(), 2);
    ASSERT_EQ(interview().findings.size(), 1u);
    EXPECT_EQ(interview().findings[0].sourceIDs, std::vector<Uuid>{passages[0].id});
    EXPECT_EQ(interview().analyzedSegmentIDs, std::vector<Uuid>{passages[0].id});

    // The next run resumes with the two other passages.
    store.setError(std::nullopt);
    store.prepareFindings();
    pump();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(completionCalls(), 4);
    EXPECT_NE(completionPrompt(3).find("Passage B"), std::string::npos);
    EXPECT_NE(completionPrompt(4).find("Passage C"), std::string::npos);
    EXPECT_EQ(interview().findings.size(), 3u);
    EXPECT_EQ(sorted(interview().analyzedSegmentIDs), idsOf(passages));
}

TEST_F(FindingsTest, ABatchWithoutProposalsStillMarksItsPassages)
{
    const std::vector<StudySegment> passages{passage(0, 2, "Bonjour."), passage(2, 4, "Au revoir.")};
    seed(passages);
    setCompletionMode(1, "empty");
    auto& store = this->store();
    store.prepareFindings();
    pump();
    EXPECT_EQ(store.notice(), findingsReady);
    EXPECT_TRUE(interview().findings.empty());
    EXPECT_EQ(sorted(interview().analyzedSegmentIDs), idsOf(passages));
}

TEST_F(FindingsTest, CancellingBetweenBatchesKeepsExactlyTheSavedBatches)
{
    const std::vector<StudySegment> passages{largePassage(0, "Passage A"), largePassage(2, "Passage B"),
                                             largePassage(4, "Passage C")};
    seed(passages);
    setCompletionMode(2, "sleep");
    auto& store = this->store();

    store.prepareFindings();
    ASSERT_TRUE(pumpUntil([&] { return batchRuns(2, 3); }));
    const auto pid = sleepingTool(resources() / "rewriter");
    ASSERT_GT(pid, 0);

    store.cancel();
    EXPECT_EQ(store.notice(), stopped);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.progress(), "");
    EXPECT_EQ(store.progressFraction(), std::nullopt);
    store.waitForBackgroundWork();
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the completion tool still runs";
    deliver();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), stopped);
    ASSERT_EQ(interview().findings.size(), 1u);
    EXPECT_EQ(interview().findings[0].title, "Constat 1");
    EXPECT_EQ(interview().analyzedSegmentIDs, std::vector<Uuid>{passages[0].id});
    EXPECT_TRUE(entries(workFolder()).empty());

    store.prepareFindings();
    pump();
    EXPECT_EQ(store.notice(), findingsReady);
    EXPECT_NE(completionPrompt(3).find("Passage B"), std::string::npos);
    EXPECT_NE(completionPrompt(4).find("Passage C"), std::string::npos);
    EXPECT_EQ(sorted(interview().analyzedSegmentIDs), idsOf(passages));
}

TEST_F(FindingsTest, EditsMadeBetweenBatchesStay)
{
    const std::vector<StudySegment> passages{largePassage(0, "Passage A"), largePassage(2, "Passage B")};
    seed(passages);
    auto& store = this->store();
    store.prepareFindings();
    ASSERT_TRUE(pumpUntil([&] { return batchRuns(2, 2); }));

    const auto first = interview().findings.at(0).id;
    ASSERT_TRUE(store.saveFinding(first, "Prix tardif", "Le prix arrive tard.", "", true));
    const auto manual = store.addFinding(passages[1].id);
    ASSERT_TRUE(manual);
    pump();

    ASSERT_EQ(interview().findings.size(), 3u);
    EXPECT_EQ(interview().findings[0].title, "Prix tardif");
    EXPECT_TRUE(interview().findings[0].verified);
    EXPECT_EQ(interview().findings[1].id, *manual);
    EXPECT_EQ(interview().findings[2].title, "Constat 2");
}

TEST_F(FindingsTest, EveryBatchUsesTheObjectiveOfTheStart)
{
    seed({largePassage(0, "Passage A"), largePassage(2, "Passage B")});
    auto& store = this->store();
    store.prepareFindings();
    const auto mission = store.workspace().projects[0];
    ASSERT_TRUE(store.updateProject(mission.title, "Un objectif reformulé.", mission.conclusion));
    pump();

    ASSERT_EQ(completionCalls(), 2);
    for (int call = 1; call <= 2; ++call) {
        EXPECT_NE(completionPrompt(call).find("Comprendre l’abandon du devis."), std::string::npos) << call;
        EXPECT_EQ(completionPrompt(call).find("Un objectif reformulé."), std::string::npos) << call;
    }
}

TEST_F(FindingsTest, APassageCorrectedDuringItsBatchIsStillMarkedExamined)
{
    const auto source = passage(0, 2, "Je ne trouvais pas le prix.");
    seed({source});
    auto& store = this->store();
    store.prepareFindings();
    ASSERT_TRUE(store.correctSegment(source.id, "Je ne voyais pas le prix.", ""));
    pump();
    EXPECT_EQ(interview().analyzedSegmentIDs, std::vector<Uuid>{source.id});
    EXPECT_EQ(interview().segments[0].text, "Je ne voyais pas le prix.");
    EXPECT_EQ(interview().findings.size(), 1u);
}

TEST_F(FindingsTest, ALateBatchIsDroppedEvenAfterANewJobStarted)
{
    seed({passage(0, 2, "Bonjour."), passage(2, 4, "Au revoir.")});
    auto& store = this->store();
    store.prepareFindings();
    // The batch is analysed and its findings wait in the event queue.
    store.waitForBackgroundWork();
    ASSERT_EQ(completionCalls(), 1);
    store.cancel();
    store.prepareFindings();
    ASSERT_TRUE(store.busy());
    pump();

    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), findingsReady);
    ASSERT_EQ(interview().findings.size(), 1u);
    EXPECT_EQ(interview().findings[0].title, "Constat 2");
}

TEST_F(FindingsTest, NothingPendingStartsNoJob)
{
    seed({});
    auto& store = this->store();
    store.prepareFindings();
    EXPECT_EQ(store.notice(), allExamined);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(completionCalls(), 0);
}

// A passage over the batch budget alone (9881 bytes of text + 120).
StudySegment tooLong(double start)
{
    return passage(start, start + 60, std::string(9881, 'a'));
}

struct OversizedCase {
    const char* name;
    std::vector<StudySegment> passages;
    // Positions of the passages left out.
    std::vector<std::size_t> skipped;
    int calls;
    std::string notice;
};

class OversizedPassageTest : public FindingsTest, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P(OversizedPassageTest, IsLeftOutAndNamedWhileTheOthersArePrepared)
{
    const auto& c = GetParam();
    seed(c.passages);
    auto& store = this->store();
    store.prepareFindings();
    pump();

    EXPECT_EQ(store.error(), std::nullopt) << *store.error();
    EXPECT_EQ(store.notice(), c.notice);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(completionCalls(), c.calls);
    std::vector<StudySegment> prepared;
    for (std::size_t i = 0; i < c.passages.size(); ++i) {
        if (std::find(c.skipped.begin(), c.skipped.end(), i) == c.skipped.end())
            prepared.push_back(c.passages[i]);
    }
    // The left-out passages stay pending; no prompt carried them.
    EXPECT_EQ(sorted(interview().analyzedSegmentIDs), idsOf(prepared));
    for (int call = 1; call <= completionCalls(); ++call) {
        EXPECT_EQ(completionPrompt(call).find(std::string(200, 'a')), std::string::npos) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Findings, OversizedPassageTest,
    ::testing::Values(
        OversizedCase{"BetweenTwoShortOnes",
                      {passage(0, 2, "Court."), tooLong(754), passage(900, 902, "Encore.")},
                      {1},
                      // No batch spans the gap: one call before it, one after.
                      2,
                      "Passage à 12:34 ignoré : trop long pour être analysé. " + findingsReady},
        OversizedCase{"AloneInTheInterview",
                      {tooLong(65)},
                      {0},
                      0,
                      "Passage à 01:05 ignoré : trop long pour être analysé. Vous pouvez ajouter vos propres constats "
                      "depuis la transcription."},
        OversizedCase{"SeveralBetweenBatches",
                      {largePassage(0, "Premier"), tooLong(61), largePassage(130, "Deuxième"), tooLong(3599.9),
                       tooLong(7130)},
                      {1, 3, 4},
                      2,
                      "Passages à 01:01, 59:59 et 118:50 ignorés : trop longs pour être analysés. " + findingsReady}),
    CaseName());

TEST_F(FindingsTest, APassageLeftOutIsNamedAgainAtTheNextPreparation)
{
    const auto kept = passage(0, 2, "Court.");
    seed({kept, tooLong(754)});
    auto& store = this->store();
    store.prepareFindings();
    pump();
    ASSERT_EQ(completionCalls(), 1);

    store.setNotice(std::nullopt);
    store.prepareFindings();
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.notice(), "Passage à 12:34 ignoré : trop long pour être analysé. Vous pouvez ajouter vos "
                              "propres constats depuis la transcription.");
    EXPECT_EQ(completionCalls(), 1);
}

TEST_F(FindingsTest, AMissingCompletionToolEndsWithThePrefixedMessage)
{
    seed({passage(0, 2, "Bonjour.")});
    fs::remove(resources() / "rewriter" / "llama-completion");
    auto& store = this->store();
    store.prepareFindings();
    pump();
    EXPECT_EQ(store.error(),
              findingsKept + "Moteur IA local absent. Reconstruisez l'application avec scripts/build_app.py.");
    EXPECT_TRUE(interview().analyzedSegmentIDs.empty());
}

TEST_F(FindingsTest, AddingAFindingByHand)
{
    const auto source = passage(0, 2, "Je ne trouvais pas le prix.");
    seed({source});
    auto& store = this->store();

    const auto id = store.addFinding(source.id);
    ASSERT_TRUE(id);
    ASSERT_EQ(interview().findings.size(), 1u);
    const auto& added = interview().findings[0];
    EXPECT_EQ(added.id, *id);
    EXPECT_EQ(added.title, "Nouveau constat");
    EXPECT_EQ(added.observation, "");
    EXPECT_EQ(added.question, "");
    EXPECT_EQ(added.sourceIDs, std::vector<Uuid>{source.id});
    EXPECT_FALSE(added.verified);
    EXPECT_FALSE(added.assisted);

    // A passage of another interview is no source of this one.
    const auto before = store.workspace();
    EXPECT_EQ(store.addFinding(other().segments[0].id), std::nullopt);
    EXPECT_EQ(store.error(), "Un constat doit avoir une source réelle.");
    EXPECT_EQ(store.workspace(), before);
}

TEST_F(FindingsTest, NoManualEditWithoutASelectedInterview)
{
    seed({passage(0, 2, "Bonjour.")});
    auto& store = this->store();
    const auto source = interview().segments[0].id;
    ASSERT_TRUE(store.createProject("Vide", ""));
    const auto before = store.workspace();
    EXPECT_EQ(store.addFinding(source), std::nullopt);
    EXPECT_FALSE(store.saveFinding(Uuid::random(), "Titre", "", "", false));
    EXPECT_FALSE(store.correctSegment(source, "Texte", ""));
    store.removeFinding(Uuid::random());
    store.prepareFindings();
    EXPECT_EQ(store.workspace(), before);
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_FALSE(store.busy());
}

class SavedFindingTest : public FindingsTest {
protected:
    void SetUp() override
    {
        source_ = passage(0, 2, "Je ne trouvais pas le prix.");
        finding_ = StudyFinding("Prix tardif", "", "", {source_.id}, true);
        seed({source_}, [&](StudyInterview& interview) { interview.findings = {finding_}; });
    }
    StudySegment source_;
    StudyFinding finding_;
};

TEST_F(SavedFindingTest, SavingTrimsTheTextsAndKeepsSourcesAndOrigin)
{
    auto& store = this->store();
    ASSERT_TRUE(store.saveFinding(finding_.id, "  Prix affiché trop tard \n", "\tLe prix arrive tard. ", " Pourquoi ? ",
                                  true));
    const auto& saved = interview().findings.at(0);
    EXPECT_EQ(saved.title, "Prix affiché trop tard");
    EXPECT_EQ(saved.observation, "Le prix arrive tard.");
    EXPECT_EQ(saved.question, "Pourquoi ?");
    EXPECT_TRUE(saved.verified);
    EXPECT_TRUE(saved.assisted);
    EXPECT_EQ(saved.sourceIDs, finding_.sourceIDs);

    ASSERT_TRUE(store.saveFinding(finding_.id, "Prix affiché trop tard", "Le prix arrive tard.", "", false));
    EXPECT_FALSE(interview().findings.at(0).verified);
}

struct RefusedFinding {
    const char* name;
    bool unknownID;
    std::string title;
    std::string observation;
    bool verified;
    std::string message;
};

class RefusedFindingTest : public SavedFindingTest, public ::testing::WithParamInterface<RefusedFinding> {};

TEST_P(RefusedFindingTest, LeavesTheFindingAsItWas)
{
    auto& store = this->store();
    const auto before = store.workspace();
    const auto bytes = readFile(libraryRoot() / "missions.json");
    const auto& param = GetParam();
    EXPECT_FALSE(store.saveFinding(param.unknownID ? Uuid::random() : finding_.id, param.title, param.observation, "",
                                   param.verified));
    EXPECT_EQ(store.error(), param.message);
    EXPECT_EQ(store.workspace(), before);
    EXPECT_EQ(readFile(libraryRoot() / "missions.json"), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Findings, RefusedFindingTest,
    ::testing::Values(
        RefusedFinding{"VerifiedWithBlankObservation", false, "Prix", " \n ", true,
                       "Un constat vide ne peut pas être validé."},
        RefusedFinding{"BlankTitle", false, "  ", "Observation.", false, "Constat invalide."},
        RefusedFinding{"TitleTooLong", false, std::string(201, 't'), "Observation.", false, "Constat invalide."},
        RefusedFinding{"UnknownFinding", true, "Prix", "Observation.", false, "Constat introuvable."}),
    CaseName());

TEST_F(SavedFindingTest, RemovingAFinding)
{
    auto& store = this->store();
    store.removeFinding(Uuid::random());
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(interview().findings.size(), 1u);
    store.removeFinding(finding_.id);
    EXPECT_TRUE(interview().findings.empty());
    EXPECT_EQ(store.error(), std::nullopt);
}

// Passage correction: the passage becomes pending again and the findings
// citing it go back to verification.
class CorrectionTest : public FindingsTest {
protected:
    void SetUp() override
    {
        first_ = passage(0, 2, "Je ne trouvais pas le prix.", "P01");
        second_ = passage(2, 4, "J’ai ouvert un comparateur.", "P01");
        citing_ = StudyFinding("Prix tardif", "Le prix arrive tard.", "", {first_.id}, true);
        citing_.verified = true;
        unrelated_ = StudyFinding("Comparateur", "Il compare ailleurs.", "", {second_.id}, true);
        unrelated_.verified = true;
        seed({first_, second_}, [&](StudyInterview& interview) {
            interview.findings = {citing_, unrelated_};
            interview.analyzedSegmentIDs = {first_.id, second_.id};
        });
    }
    StudySegment first_, second_;
    StudyFinding citing_, unrelated_;
};

struct Correction {
    const char* name;
    std::string text;
    std::string speaker;
    bool changes;
};

class CorrectionCaseTest : public CorrectionTest, public ::testing::WithParamInterface<Correction> {};

const std::string corrected = "Source corrigée. Les constats qui la citent doivent être vérifiés de nouveau.";

TEST_P(CorrectionCaseTest, SendsCitingFindingsBackToVerification)
{
    auto& store = this->store();
    const auto& param = GetParam();
    ASSERT_TRUE(store.correctSegment(first_.id, param.text, param.speaker));
    EXPECT_EQ(store.notice(), corrected);
    const auto& result = interview();
    EXPECT_EQ(result.segments[0].text, param.text);
    EXPECT_EQ(result.segments[0].speaker, param.speaker);
    EXPECT_EQ(result.segments[0].originalText, first_.originalText);
    EXPECT_EQ(result.findings[0].verified, !param.changes);
    EXPECT_TRUE(result.findings[1].verified);
    EXPECT_EQ(result.segments[1], second_);
    const bool pending = std::find(result.analyzedSegmentIDs.begin(), result.analyzedSegmentIDs.end(), first_.id)
                         == result.analyzedSegmentIDs.end();
    EXPECT_EQ(pending, param.changes);
    EXPECT_NE(std::find(result.analyzedSegmentIDs.begin(), result.analyzedSegmentIDs.end(), second_.id),
              result.analyzedSegmentIDs.end());
}

INSTANTIATE_TEST_SUITE_P(
    Findings, CorrectionCaseTest,
    ::testing::Values(Correction{"NewText", "Je ne voyais pas le prix.", "P01", true},
                      Correction{"NewSpeakerOnly", "Je ne trouvais pas le prix.", "Clara", true},
                      Correction{"NothingDiffers", "Je ne trouvais pas le prix.", "P01", false}),
    CaseName());

TEST_F(CorrectionTest, ACorrectedPassageIsSubmittedAgain)
{
    auto& store = this->store();
    ASSERT_TRUE(store.correctSegment(first_.id, "Je ne voyais pas le prix.", "P01"));
    store.prepareFindings();
    pump();
    ASSERT_EQ(completionCalls(), 1);
    EXPECT_NE(completionPrompt(1).find("Je ne voyais pas le prix."), std::string::npos);
    EXPECT_EQ(completionPrompt(1).find(second_.text), std::string::npos);
    // The earlier findings stay, the corrected one unverified.
    ASSERT_EQ(interview().findings.size(), 3u);
    EXPECT_FALSE(interview().findings[0].verified);
}

TEST_F(CorrectionTest, AnEmptyTextIsRefused)
{
    auto& store = this->store();
    const auto before = store.workspace();
    EXPECT_FALSE(store.correctSegment(first_.id, " \n", "P01"));
    EXPECT_EQ(store.error(), "Passage invalide.");
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(store.workspace(), before);
}

} // namespace
} // namespace morvane::apptest
