// The view object the window binds to: what it derives from the store, and
// the passages' list model keeping its rows through a correction.

#include "study_view.h"

#include "store_fixture.h"

#include <QSignalSpy>

#include <ostream>

// Texts print as text in failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace morvane::apptest {
namespace {

// Tests of StudyView over a real store seeded on disk; the view is detached from any store until a
// test calls start and attaches it.
class StudyViewTest : public StoreTest {
protected:
    StudyViewTest() { view.setStore(nullptr); }

    // A mission whose only interview has `count` passages, selected.
    void startWithPassages(int count)
    {
        // Passage n runs from n to n + 1 seconds, and only odd rows have the speaker P01; for 3
        // passages the rows are 0–1 "", 1–2 P01 and 2–3 "".
        std::vector<StudySegment> passages;
        for (int n = 0; n < count; ++n)
            passages.push_back(passage(n, n + 1, "Passage " + std::to_string(n + 1) + ".", n % 2 ? "P01" : ""));
        seedLibrary(StudyWorkspace{1, {seedMission("Parcours devis", {passages})}});
        start();
        view.setStore(&store());
        // Selects the first mission by the id read from the view's own list of maps.
        view.selectProject(view.missions().at(0).toMap().value("id").toString());
    }

    const StudyInterview& interview() { return *store().interview(); }

    // Starts again on another workspace (the seeded audio stays).
    void restartWith(const StudyWorkspace& workspace)
    {
        // The store is stopped and missions.json removed, so the new workspace is read from disk
        // at the next start.
        quit();
        fs::remove(libraryRoot() / "missions.json");
        seedLibrary(workspace);
        start();
        view.setStore(&store());
        view.selectProject(view.missions().at(0).toMap().value("id").toString());
    }

    // Shared by the helpers, and attached again after each restart.
    StudyView view;
};

// The sidebar's rows change in place: a list showing them is never reset
// by a selection, a rename, a creation or a removal.
TEST_F(StudyViewTest, MissionRowsChangeInPlace)
{
    // Two missions, the second with one interview of one passage; the first mission is selected at
    // start.
    seedLibrary(StudyWorkspace{1, {seedMission("Première", {}), seedMission("Seconde", {{passage(0, 1, "Un.")}})}});
    start();
    view.setStore(&store());
    auto* rows = view.missionList();
    ASSERT_EQ(rows->rowCount(), 2);
    QSignalSpy resets(rows, &QAbstractItemModel::modelReset);
    QSignalSpy changes(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(rows, &QAbstractItemModel::rowsRemoved);
    const auto title = [&](int row) { return rows->data(rows->index(row), MissionListModel::TitleRole).toString(); };
    const auto current = [&](int row) { return rows->data(rows->index(row), MissionListModel::CurrentRole).toBool(); };

    // Moving the selection from row 0 to row 1 changes exactly those two rows.
    view.selectProject(rows->data(rows->index(1), MissionListModel::MissionIdRole).toString());
    EXPECT_FALSE(current(0));
    EXPECT_TRUE(current(1));
    EXPECT_EQ(changes.count(), 2); // the row left and the row chosen

    changes.clear();
    // Renaming acts on the selected mission, row 1, and changes only that row.
    ASSERT_TRUE(view.updateProject("Seconde renommée", "", ""));
    EXPECT_EQ(title(1), "Seconde renommée");
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 1);

    ASSERT_TRUE(view.createProject("Troisième", ""));
    ASSERT_EQ(inserts.count(), 1);
    // Argument 1 of rowsInserted is the first new row, so the new mission is appended at row 2.
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 2);
    EXPECT_EQ(title(2), "Troisième");

    // Deleting the selected row 0 removes just that row; the rows below move up, so the renamed
    // mission becomes row 0.
    view.selectProject(rows->data(rows->index(0), MissionListModel::MissionIdRole).toString());
    store().deleteProject();
    ASSERT_EQ(removals.count(), 1);
    EXPECT_EQ(removals.at(0).at(1).toInt(), 0);
    EXPECT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(title(0), "Seconde renommée");
    EXPECT_EQ(resets.count(), 0);
    // The list of maps says the same.
    EXPECT_EQ(view.missions().at(0).toMap().value("title").toString(), "Seconde renommée");
}

// `{{}}` is one interview with no passages; 0 and 2 take the plural, 1 the singular, and an
// example mission shows "Exemple fictif" whatever its interviews.
TEST_F(StudyViewTest, MissionSubtitlesCountInterviews)
{
    auto none = seedMission("Aucun", {});
    auto one = seedMission("Un", {{}});
    auto two = seedMission("Deux", {{}, {}});
    StudyProject example("Exemple", "Découvrir.", true);
    example.exampleRevision = "essai";
    seedLibrary(StudyWorkspace{1, {none, one, two, example}});
    start();
    view.setStore(&store());

    QStringList subtitles;
    for (const auto& mission : view.missions())
        subtitles << mission.toMap().value("subtitle").toString();
    EXPECT_EQ(subtitles, (QStringList{"0 entretiens", "1 entretien", "2 entretiens", "Exemple fictif"}));
}

// With nothing seeded the view shows the welcome body; the library is then seeded and the store
// started again.
TEST_F(StudyViewTest, BodyFollowsTheSelectionAndTheTab)
{
    start();
    view.setStore(&store());
    EXPECT_EQ(view.body(), "welcome") << "no mission";

    seedLibrary(StudyWorkspace{1, {seedMission("Vide", {}), seedMission("Pleine", {{}})}});
    start();
    view.setStore(&store());
    EXPECT_EQ(view.body(), "mission") << "the first mission is selected at start; it has no interview";
    // The "restitution" screen shows the report even though the selected mission has no interview.
    store().setScreen("restitution");
    EXPECT_EQ(view.body(), "report") << "the report shows even without an interview";
    // Row 1 has one interview, and selecting it leaves the report for the interview body.
    view.selectProject(view.missions().at(1).toMap().value("id").toString());
    EXPECT_EQ(view.body(), "interview") << "selecting a mission goes back to its interviews";
}

// With 3 passages: none examined offers to start, one offers to continue, and all examined
// disables the action.
TEST_F(StudyViewTest, PreparationLabelWalksWithTheExaminedPassages)
{
    startWithPassages(3);
    struct Step {
        std::size_t examined;
        const char* label;
        bool enabled;
    };
    for (const auto& step : {Step{0, "Préparer les constats", true}, Step{1, "Continuer la préparation", true},
                             Step{3, "Passages parcourus", false}}) {
        // The workspace is edited as a copy and the store restarted, since the view reads what the
        // store loaded.
        auto workspace = store().workspace();
        auto& edited = workspace.projects[0].interviews[0];
        edited.analyzedSegmentIDs.clear();
        for (std::size_t row = 0; row < step.examined; ++row)
            edited.analyzedSegmentIDs.push_back(edited.segments[row].id);
        restartWith(workspace);
        EXPECT_EQ(view.preparationLabel(), step.label) << step.examined;
        EXPECT_EQ(view.preparationEnabled(), step.enabled) << step.examined;
    }
}

// The validated count is padded to at least two digits (7 gives "07") and larger numbers are kept
// whole (123).
TEST_F(StudyViewTest, ReportCounterHasAtLeastTwoDigits)
{
    for (const auto& [validated, counter] :
         std::vector<std::pair<int, QString>>{{0, "01 / 00"}, {7, "01 / 07"}, {123, "01 / 123"}}) {
        auto mission = seedMission("Mission", {{passage(0, 1, "Source.")}});
        auto& only = mission.interviews[0];
        // validated + 2 findings are made, the last two not verified, so every case has two drafts
        // excluded, and the report has as many blocks as validated findings.
        for (int n = 0; n < validated + 2; ++n) {
            StudyFinding finding;
            finding.id = Uuid::random();
            finding.title = "Constat " + std::to_string(n);
            finding.observation = "Observation.";
            finding.sourceIDs = {only.segments[0].id};
            finding.verified = n < validated;
            only.findings.push_back(finding);
        }
        restartWith(StudyWorkspace{1, {mission}});
        EXPECT_EQ(view.reportCounter(), counter);
        EXPECT_EQ(view.reportSummary(),
                  QString::number(validated) + " constat(s) validé(s) · 2 brouillon(s) exclu(s)");
        EXPECT_EQ(view.reportBlocks().size(), validated);
    }
}

TEST_F(StudyViewTest, ReportQuotesSourcesWithTimeAndSpeaker)
{
    // Passage starts of 65 s and 80 s are shown as 01:05 and 01:20; a quote names its speaker only
    // when the passage has one.
    auto mission = seedMission("Mission", {{passage(65, 70, "Le prix arrive tard.", "P01"), passage(80, 81, "Bref.")},
                                           {passage(0, 1, "Rien de validé.")}});
    auto& first = mission.interviews[0];
    StudyFinding finding;
    finding.id = Uuid::random();
    finding.title = "Prix tardif";
    finding.observation = "Le prix manque.";
    finding.sourceIDs = {first.segments[0].id, first.segments[1].id};
    finding.verified = true;
    first.findings.push_back(finding);
    seedLibrary(StudyWorkspace{1, {mission}});
    start();
    view.setStore(&store());
    view.selectProject(view.missions().at(0).toMap().value("id").toString());

    // The second interview has a passage but no finding, so the report has one block only.
    ASSERT_EQ(view.reportBlocks().size(), 1) << "an interview without validated findings has no block";
    const auto block = view.reportBlocks().at(0).toMap();
    EXPECT_EQ(block.value("heading").toString(), "ENTRETIEN 1 · P01");
    EXPECT_EQ(block.value("quotes").toStringList(),
              (QStringList{"« Le prix arrive tard. » — 01:05 · P01", "« Bref. » — 01:20"}));
}

TEST_F(StudyViewTest, CorrectionUpdatesThePassageRowInPlace)
{
    startWithPassages(5);
    auto* model = view.segments();
    ASSERT_EQ(model->rowCount(), 5);
    QSignalSpy resets(model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(model, &QAbstractItemModel::dataChanged);

    // Passages are addressed by the text form of their Uuid.
    const auto id = QString::fromStdString(interview().segments[2].id.text());
    ASSERT_TRUE(view.correctSegment(id, "Passage corrigé.", "P02"));

    // Only row 2 is signalled as changed, and only that row is flagged as corrected.
    EXPECT_EQ(resets.count(), 0) << "a list view keeps its position through a correction";
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<QModelIndex>().row(), 2);
    const auto row = model->index(2);
    EXPECT_EQ(model->data(row, SegmentListModel::TextRole).toString(), "Passage corrigé.");
    EXPECT_EQ(model->data(row, SegmentListModel::SpeakerRole).toString(), "P02");
    EXPECT_TRUE(model->data(row, SegmentListModel::CorrectedRole).toBool());
    EXPECT_FALSE(model->data(model->index(1), SegmentListModel::CorrectedRole).toBool());
}

TEST_F(StudyViewTest, TextMeasuresCountAsTheRecordsDo)
{
    start();
    view.setStore(&store());
    // "é" as e + combining acute: one character, three bytes.
    const QString composed = QString::fromUtf8("e\xCC\x81");
    // Characters are counted as user-perceived characters: "e" plus a combining accent is one
    // character of three UTF-8 bytes, and a joined emoji family is one character.
    EXPECT_EQ(view.characterCount(composed), 1);
    EXPECT_EQ(view.byteCount(composed), 3);
    EXPECT_EQ(view.characterCount(QString::fromUtf8("👩‍👩‍👧")), 1);
    // Blank counts Unicode spaces such as the em space U+2003, not only ASCII whitespace.
    EXPECT_TRUE(view.isBlank(QString::fromUtf8(" \n\t\u2003")));
    EXPECT_FALSE(view.isBlank(QStringLiteral(" a ")));
}

TEST_F(StudyViewTest, UnknownIdentifiersDoNothing)
{
    startWithPassages(1);
    // A malformed id, a well-formed but unknown id, or an empty id each give false or an empty
    // result, and play starts nothing.
    EXPECT_FALSE(view.correctSegment("pas-un-uuid", "Texte.", ""));
    EXPECT_FALSE(view.saveFinding(QString::fromStdString(Uuid::random().text()), "Titre", "", "", false));
    EXPECT_TRUE(view.addFinding("").isEmpty());
    EXPECT_TRUE(view.segment("inconnu").isEmpty());
    view.play("inconnu");
    EXPECT_FALSE(store().playing());
}

TEST_F(StudyViewTest, SliderRangeAndFocusedRow)
{
    startWithPassages(4);
    EXPECT_EQ(view.sliderMaximum(), 20) << "the seeded interview lasts 20 s";
    // No row is focused until a passage is played; playing row 3 focuses it and starts playback.
    EXPECT_EQ(view.focusedRow(), -1);
    view.play(QString::fromStdString(interview().segments[3].id.text()));
    EXPECT_EQ(view.focusedRow(), 3);
    EXPECT_TRUE(store().playing());
}

} // namespace
} // namespace morvane::apptest
