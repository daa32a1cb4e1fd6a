// Missions, interview renaming, mission removal and the example mission.

#include "store_fixture.h"

#include "study_json.h"


namespace morvane::apptest {
namespace {

using apptest::operator<<; // cases print as their names

const std::string removedAll = "Mission retirée. Les copies audio ont été placées dans la Corbeille.";
const std::string removedSome =
    "Mission retirée. Certaines copies audio restent dans la bibliothèque ; vérifiez le dossier Audio.";
const std::string interviewRemoved = "Entretien retiré. La copie audio a été placée dans la Corbeille.";
const std::string interviewCopyKept =
    "Entretien retiré. La copie audio reste dans la bibliothèque ; vérifiez le dossier Audio.";
const std::string newExample = "Nouvel exemple audio ajouté. Vos essais précédents sont conservés dans leur mission.";

class MissionTest : public StoreTest {
protected:
    // What the library holds on disk right now.
    StudyWorkspace onDisk()
    {
        auto library = StudyLibrary::create(libraryRoot());
        EXPECT_TRUE(library);
        auto loaded = library->load();
        EXPECT_TRUE(loaded) << loaded.error().message;
        return loaded ? *loaded : StudyWorkspace{};
    }
};

TEST_F(MissionTest, CreatingAMissionTrimsItsTextsAndSelectsIt)
{
    StudyWorkspace workspace;
    workspace.projects.push_back(seedMission("Existante", {{passage(0, 1, "Bonjour.")}}));
    seedLibrary(workspace);
    auto& store = start();
    store.setScreen("restitution");

    ASSERT_TRUE(store.createProject("  \n Parcours devis\t ", "\n Comprendre l’abandon.  "));
    ASSERT_EQ(store.workspace().projects.size(), 2u);
    const auto& created = store.workspace().projects.back();
    EXPECT_EQ(created.title, "Parcours devis");
    EXPECT_EQ(created.objective, "Comprendre l’abandon.");
    EXPECT_FALSE(created.isExample);
    EXPECT_TRUE(created.interviews.empty());
    EXPECT_EQ(store.projectID(), created.id);
    EXPECT_EQ(store.interviewID(), std::nullopt);
    EXPECT_EQ(store.screen(), "entretiens");
    EXPECT_EQ(onDisk(), store.workspace());
}

struct RefusedTitle {
    const char* name;
    std::string title;
};

class RefusedMissionTitleTest : public MissionTest, public ::testing::WithParamInterface<RefusedTitle> {};

TEST_P(RefusedMissionTitleTest, AddsNothing)
{
    StudyWorkspace workspace;
    workspace.projects.push_back(seedMission("Existante", {{passage(0, 1, "Bonjour.")}}));
    seedLibrary(workspace);
    const auto bytes = readFile(libraryRoot() / "missions.json");
    auto& store = start();
    const auto selected = store.projectID();

    EXPECT_FALSE(store.createProject(GetParam().title, "Objectif"));
    EXPECT_EQ(store.error(), "Titre de mission invalide.");
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(store.projectID(), selected);
    EXPECT_EQ(readFile(libraryRoot() / "missions.json"), bytes);
}

INSTANTIATE_TEST_SUITE_P(Missions, RefusedMissionTitleTest,
                         ::testing::Values(RefusedTitle{"Empty", ""}, RefusedTitle{"Blank", " \n\t \r\n"},
                                           RefusedTitle{"TooLong", std::string(201, 'a')}),
                         CaseName());

TEST_F(MissionTest, UpdatingAMissionStoresTheTextsAsGiven)
{
    StudyWorkspace workspace;
    workspace.projects.push_back(seedMission("Parcours devis", {}));
    workspace.projects.push_back(seedMission("Autre", {}));
    seedLibrary(workspace);
    auto& store = start();

    ASSERT_TRUE(store.updateProject(" Parcours devis 2 ", "Objectif ", "\nConclusion"));
    const auto& updated = store.workspace().projects[0];
    EXPECT_EQ(updated.title, " Parcours devis 2 ");
    EXPECT_EQ(updated.objective, "Objectif ");
    EXPECT_EQ(updated.conclusion, "\nConclusion");
    EXPECT_EQ(store.workspace().projects[1], workspace.projects[1]);
    EXPECT_EQ(onDisk(), store.workspace());

    const auto before = store.workspace();
    EXPECT_FALSE(store.updateProject("  ", "", ""));
    EXPECT_EQ(store.error(), "Titre de mission invalide.");
    EXPECT_EQ(store.workspace(), before);
}

TEST_F(MissionTest, UpdatingWithoutASelectionDoesNothing)
{
    auto& store = start();
    EXPECT_FALSE(store.updateProject("Titre", "", ""));
    EXPECT_EQ(store.error(), std::nullopt);
}

TEST_F(MissionTest, RenamingAnInterviewStoresTheTextsAsGiven)
{
    StudyWorkspace workspace;
    workspace.projects.push_back(seedMission("Parcours devis", {{passage(0, 1, "Un.")}, {passage(0, 1, "Deux.")}}));
    seedLibrary(workspace);
    auto& store = start();

    ASSERT_TRUE(store.renameInterview(" Entretien Clara ", "P07 "));
    const auto& renamed = store.workspace().projects[0].interviews[0];
    EXPECT_EQ(renamed.title, " Entretien Clara ");
    EXPECT_EQ(renamed.participant, "P07 ");
    EXPECT_EQ(store.workspace().projects[0].interviews[1], workspace.projects[0].interviews[1]);
    EXPECT_EQ(onDisk(), store.workspace());

    const auto before = store.workspace();
    EXPECT_FALSE(store.renameInterview("", "P07"));
    EXPECT_EQ(store.error(), "Nom d’entretien invalide.");
    EXPECT_EQ(store.workspace(), before);
}

TEST_F(MissionTest, RenamingWithoutAnInterviewDoesNothing)
{
    StudyWorkspace workspace;
    workspace.projects.push_back(seedMission("Parcours devis", {}));
    seedLibrary(workspace);
    auto& store = start();
    EXPECT_FALSE(store.renameInterview("Titre", "P01"));
    EXPECT_EQ(store.error(), std::nullopt);
}

// Removal of missions: which mission is selected afterwards, where the audio
// copies go and which notice is shown.
class DeleteMissionTest : public MissionTest {
protected:
    void SetUp() override
    {
        StudyWorkspace workspace;
        workspace.projects.push_back(seedMission("Parcours devis", {{passage(0, 1, "Un.")}, {passage(0, 1, "Deux.")}}));
        workspace.projects.push_back(seedMission("Résiliation", {{passage(0, 1, "Trois.")}, {passage(0, 1, "Quatre.")}}));
        seedLibrary(workspace);
        seeded_ = workspace;
        start();
    }

    std::vector<fs::path> copiesOf(const StudyProject& mission)
    {
        std::vector<fs::path> copies;
        for (const auto& interview : mission.interviews)
            copies.push_back(audioFolder() / interview.audioFilename);
        return copies;
    }

    StudyWorkspace seeded_;
};

TEST_F(DeleteMissionTest, MovesTheCopiesToTheTrashAndSelectsTheFirstRemainingMission)
{
    auto& store = this->store();
    const auto removed = seeded_.projects[0];
    const auto kept = seeded_.projects[1];
    store.deleteProject();

    ASSERT_EQ(store.workspace().projects.size(), 1u);
    EXPECT_EQ(store.workspace().projects[0], kept);
    EXPECT_EQ(onDisk(), store.workspace());
    EXPECT_EQ(store.projectID(), kept.id);
    EXPECT_EQ(store.interviewID(), kept.interviews[0].id);
    EXPECT_EQ(trash_->requests, copiesOf(removed));
    for (const auto& copy : copiesOf(removed)) {
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(trashFolder() / copy.filename()));
    }
    for (const auto& copy : copiesOf(kept))
        EXPECT_TRUE(fs::exists(copy));
    EXPECT_EQ(store.notice(), removedAll);
}

TEST_F(DeleteMissionTest, RemovingTheLastMissionLeavesNoSelection)
{
    auto& store = this->store();
    store.deleteProject();
    store.deleteProject();
    EXPECT_TRUE(store.workspace().projects.empty());
    EXPECT_EQ(store.projectID(), std::nullopt);
    EXPECT_EQ(store.interviewID(), std::nullopt);
    EXPECT_EQ(store.notice(), removedAll);
    EXPECT_TRUE(entries(audioFolder()).empty());
    // Nothing selected: nothing more to remove.
    store.setNotice(std::nullopt);
    store.deleteProject();
    EXPECT_EQ(store.notice(), std::nullopt);
}

TEST_F(DeleteMissionTest, CopiesAlreadyGoneAreNotFailures)
{
    auto& store = this->store();
    for (const auto& copy : copiesOf(seeded_.projects[0]))
        fs::remove(copy);
    store.deleteProject();
    EXPECT_TRUE(trash_->requests.empty());
    EXPECT_EQ(store.notice(), removedAll);
    EXPECT_EQ(store.workspace().projects.size(), 1u);
}

TEST_F(DeleteMissionTest, AFailingTrashKeepsTheRemovalAndSaysSo)
{
    auto& store = this->store();
    trash_->failing = true;
    store.deleteProject();
    EXPECT_EQ(store.workspace().projects.size(), 1u);
    EXPECT_EQ(onDisk(), store.workspace());
    EXPECT_EQ(store.notice(), removedSome);
    EXPECT_EQ(trash_->requests.size(), 2u);
    for (const auto& copy : copiesOf(seeded_.projects[0]))
        EXPECT_TRUE(fs::exists(copy));
}

TEST_F(DeleteMissionTest, RemovingWhilePlayingStopsPlayback)
{
    auto& store = this->store();
    store.play(std::nullopt);
    ASSERT_TRUE(store.playing());
    store.deleteProject();
    EXPECT_FALSE(store.playing());
    EXPECT_EQ(store.player(), nullptr);
}

// Removal of one interview: its records, its findings, its audio copy and
// the selection afterwards.
class RemoveInterviewTest : public MissionTest {
protected:
    void SetUp() override
    {
        StudyWorkspace workspace;
        auto mission = seedMission("Parcours devis", {{passage(0, 1, "Un.")}, {passage(0, 1, "Deux.")}, {}});
        auto& second = mission.interviews[1];
        second.findings.push_back(StudyFinding("Le prix", "Il arrive tard.", "", {second.segments[0].id}, false));
        workspace.projects.push_back(mission);
        workspace.projects.push_back(seedMission("Résiliation", {{passage(0, 1, "Trois.")}}));
        seedLibrary(workspace);
        seeded_ = workspace;
        installSpeechTool();
        start();
    }

    const StudyInterview& seededInterview(std::size_t n) const { return seeded_.projects[0].interviews[n]; }
    fs::path copyOf(std::size_t n) const { return audioFolder() / seededInterview(n).audioFilename; }

    StudyWorkspace seeded_;
};

TEST_F(RemoveInterviewTest, RemovesTheSelectedInterviewAndTrashesItsCopy)
{
    auto& store = this->store();
    store.selectInterview(seededInterview(1).id);
    store.play(std::nullopt);
    ASSERT_TRUE(store.playing());

    store.removeInterview();

    auto expected = seeded_;
    expected.projects[0].interviews.erase(expected.projects[0].interviews.begin() + 1);
    EXPECT_EQ(store.workspace(), expected);
    EXPECT_EQ(onDisk(), expected);
    EXPECT_EQ(draftCount(*store.project()), 0);
    EXPECT_EQ(store.interviewID(), seededInterview(0).id);
    EXPECT_FALSE(store.playing());
    EXPECT_EQ(store.player(), nullptr);
    EXPECT_EQ(trash_->requests, std::vector<fs::path>{copyOf(1)});
    EXPECT_FALSE(fs::exists(copyOf(1)));
    EXPECT_TRUE(fs::exists(trashFolder() / copyOf(1).filename()));
    EXPECT_TRUE(fs::exists(copyOf(0)));
    EXPECT_TRUE(fs::exists(copyOf(2)));
    EXPECT_EQ(store.notice(), interviewRemoved);
    EXPECT_EQ(store.error(), std::nullopt);
}

struct TrashCase {
    const char* name;
    bool copyGone;
    bool trashFails;
    std::size_t requests;
    std::string notice;
};

class RemoveInterviewTrashTest : public RemoveInterviewTest, public ::testing::WithParamInterface<TrashCase> {};

TEST_P(RemoveInterviewTrashTest, TheRecordGoesWhateverTheCopyBecomes)
{
    auto& store = this->store();
    if (GetParam().copyGone)
        fs::remove(copyOf(0));
    trash_->failing = GetParam().trashFails;
    store.removeInterview();

    EXPECT_EQ(store.project()->interviews.size(), 2u);
    EXPECT_EQ(onDisk(), store.workspace());
    EXPECT_EQ(store.interviewID(), seededInterview(1).id);
    EXPECT_EQ(trash_->requests.size(), GetParam().requests);
    EXPECT_EQ(fs::exists(copyOf(0)), !GetParam().copyGone && GetParam().trashFails);
    EXPECT_EQ(store.notice(), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Missions, RemoveInterviewTrashTest,
    ::testing::Values(TrashCase{"Moved", false, false, 1, interviewRemoved},
                      TrashCase{"CopyAlreadyGone", true, false, 0, interviewRemoved},
                      TrashCase{"TrashRefuses", false, true, 1, interviewCopyKept}),
    CaseName());

TEST_F(RemoveInterviewTest, RemovingEveryInterviewLeavesTheMissionEmpty)
{
    auto& store = this->store();
    for (int n = 0; n < 3; ++n)
        store.removeInterview();
    EXPECT_TRUE(store.project()->interviews.empty());
    EXPECT_EQ(store.interviewID(), std::nullopt);
    EXPECT_EQ(onDisk(), store.workspace());
    EXPECT_EQ(trash_->requests.size(), 3u);
    EXPECT_EQ(store.workspace().projects[1], seeded_.projects[1]);

    // Nothing selected: nothing more to remove.
    store.setNotice(std::nullopt);
    store.removeInterview();
    EXPECT_EQ(store.notice(), std::nullopt);
}

TEST_F(RemoveInterviewTest, NothingIsRemovedWhileAJobRuns)
{
    auto& store = this->store();
    store.selectInterview(seededInterview(2).id);
    setSpeechMode("gate");
    store.retryTranscription();
    ASSERT_TRUE(store.busy());

    store.removeInterview();
    EXPECT_EQ(store.project()->interviews.size(), 3u);
    EXPECT_TRUE(trash_->requests.empty());
    EXPECT_TRUE(fs::exists(copyOf(2)));

    openSpeechGate();
    pump();
}

TEST_F(RemoveInterviewTest, AFailedSaveKeepsTheInterviewAndItsCopy)
{
    auto& store = this->store();
    // Another program changed the file since the store read it: the save is refused.
    const auto file = libraryRoot() / "missions.json";
    writeFile(file, readFile(file) + "\n");

    store.removeInterview();
    ASSERT_TRUE(store.error().has_value());
    EXPECT_EQ(store.workspace(), seeded_);
    EXPECT_EQ(store.interviewID(), seededInterview(0).id);
    EXPECT_TRUE(trash_->requests.empty());
    EXPECT_TRUE(fs::exists(copyOf(0)));
    EXPECT_EQ(store.notice(), std::nullopt);
}

// The example mission of the resources.
class ExampleTest : public MissionTest {
protected:
    void SetUp() override { installExample(); }

    fs::path exampleFile() { return resources() / "Example" / "project.json"; }

    StudyProject decodedExample()
    {
        auto decoded = decodeProject(readFile(exampleFile()), "Le fichier d’exemple");
        EXPECT_TRUE(decoded) << decoded.error().message;
        return decoded ? *decoded : StudyProject{};
    }

    // The example file with the value of its first member `key` replaced.
    void rewrite(const std::string& key, const std::string& value)
    {
        auto text = readFile(exampleFile());
        const auto at = text.find("\"" + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        auto start = text.find(':', at) + 1;
        while (text[start] == ' ')
            ++start;
        const auto end = text[start] == '"' ? text.find('"', start + 1) + 1 : text.find_first_of(",}\n", start);
        text.replace(start, end - start, value);
        writeFile(exampleFile(), text);
    }
};

TEST_F(ExampleTest, InstallsOncePerRevision)
{
    const auto example = decodedExample();
    auto& store = start();
    ASSERT_TRUE(store.createProject("Ma mission", ""));

    store.addExample();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.notice(), std::nullopt);
    ASSERT_EQ(store.workspace().projects.size(), 2u);
    const auto installed = store.workspace().projects[1];
    EXPECT_NE(installed.id, example.id);
    EXPECT_EQ(installed.title, example.title);
    EXPECT_EQ(installed.exampleRevision, example.exampleRevision);
    ASSERT_EQ(installed.interviews.size(), 1u);
    const auto& interview = installed.interviews[0];
    EXPECT_NE(interview.id, example.interviews[0].id);
    EXPECT_EQ(interview.audioFilename, interview.id.text() + ".wav");
    EXPECT_EQ(readFile(audioFolder() / interview.audioFilename), readFile(resources() / "Example" / "example.wav"));
    // Passages and findings, with their flags, stay as shipped.
    EXPECT_EQ(interview.segments, example.interviews[0].segments);
    EXPECT_EQ(interview.findings, example.interviews[0].findings);
    EXPECT_EQ(interview.analyzedSegmentIDs, example.interviews[0].analyzedSegmentIDs);
    EXPECT_EQ(store.projectID(), installed.id);
    EXPECT_EQ(store.interviewID(), interview.id);
    EXPECT_EQ(onDisk(), store.workspace());

    // Again: the installed example is selected, nothing is copied, no notice.
    store.selectProject(store.workspace().projects[0]);
    store.addExample();
    EXPECT_EQ(store.workspace().projects.size(), 2u);
    EXPECT_EQ(store.projectID(), installed.id);
    EXPECT_EQ(store.interviewID(), interview.id);
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(entries(audioFolder()).size(), 1u);
}

TEST_F(ExampleTest, ANewRevisionIsAddedBesideTheEarlierOne)
{
    const auto example = decodedExample();
    auto& store = start();
    store.addExample();
    ASSERT_EQ(store.workspace().projects.size(), 1u);
    // The user edits the earlier example; the edit stays.
    ASSERT_TRUE(store.updateProject("Mon essai", "", "Mes notes"));

    rewrite("exampleRevision", "\"révision-suivante\"");
    store.addExample();
    EXPECT_EQ(store.error(), std::nullopt);
    ASSERT_EQ(store.workspace().projects.size(), 2u);
    EXPECT_EQ(store.workspace().projects[0].title, "Mon essai");
    const auto& added = store.workspace().projects[1];
    EXPECT_EQ(added.title, example.title + " · Nouvel audio");
    EXPECT_EQ(added.exampleRevision, "révision-suivante");
    EXPECT_EQ(store.projectID(), added.id);
    EXPECT_EQ(store.notice(), newExample);
    EXPECT_EQ(entries(audioFolder()).size(), 2u);
}

TEST_F(ExampleTest, WithoutResourcesNothingHappens)
{
    auto& store = start();
    locations_->resources = std::nullopt;
    store.addExample();
    EXPECT_TRUE(store.workspace().projects.empty());
    EXPECT_EQ(store.error(), std::nullopt);
}

struct MalformedExample {
    const char* name;
    std::function<void(ExampleTest&)> damage;
    // Empty: the decoder's own description is expected.
    std::string message;
};

class MalformedExampleTest : public ExampleTest, public ::testing::WithParamInterface<MalformedExample> {
public:
    void notExample() { rewrite("isExample", "false"); }
    void brokenSyntax() { writeFile(exampleFile(), readFile(exampleFile()).substr(0, 200)); }
    void twoInterviews()
    {
        // A second interview: the same one under another id.
        auto text = readFile(exampleFile());
        const auto start = text.find('{', text.find("\"interviews\""));
        auto depth = 0;
        std::size_t end = start;
        for (; end < text.size(); ++end) {
            if (text[end] == '{')
                ++depth;
            else if (text[end] == '}' && --depth == 0)
                break;
        }
        auto copy = text.substr(start, end - start + 1);
        const auto id = decodedExample().interviews[0].id.text();
        const auto quoted = "\"" + id + "\"";
        for (auto at = copy.find(quoted); at != std::string::npos; at = copy.find(quoted))
            copy.replace(at, quoted.size(), "\"" + Uuid::random().text() + "\"");
        text.insert(end + 1, ",\n" + copy);
        writeFile(exampleFile(), text);
    }
};

TEST_P(MalformedExampleTest, IsRefusedAndChangesNothing)
{
    auto& store = start();
    GetParam().damage(*this);
    const auto bytes = readFile(exampleFile());
    store.addExample();
    if (GetParam().message.empty()) {
        auto decoded = decodeProject(bytes, "Le fichier d’exemple");
        ASSERT_FALSE(decoded);
        EXPECT_EQ(store.error(), decoded.error().message);
    } else {
        EXPECT_EQ(store.error(), GetParam().message);
    }
    EXPECT_TRUE(store.workspace().projects.empty());
    EXPECT_TRUE(entries(audioFolder()).empty());
    EXPECT_EQ(store.notice(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Example, MalformedExampleTest,
    ::testing::Values(
        MalformedExample{"NotAnExample", [](ExampleTest& test) { static_cast<MalformedExampleTest&>(test).notExample(); },
                         "Exemple indisponible."},
        MalformedExample{"TwoInterviews",
                         [](ExampleTest& test) { static_cast<MalformedExampleTest&>(test).twoInterviews(); },
                         "Exemple indisponible."},
        MalformedExample{"BrokenSyntax",
                         [](ExampleTest& test) { static_cast<MalformedExampleTest&>(test).brokenSyntax(); }, ""}),
    CaseName());

TEST_F(ExampleTest, AMissingExampleFileGivesTheReadError)
{
    auto& store = start();
    fs::remove(exampleFile());
    store.addExample();
    ASSERT_TRUE(store.error());
    EXPECT_EQ(*store.error(), "Impossible de lire « " + exampleFile().string()
                                  + " » : le fichier ou le dossier n’existe pas.");
    EXPECT_TRUE(store.workspace().projects.empty());
}

TEST_F(ExampleTest, AMissingExampleAudioAddsNothing)
{
    auto& store = start();
    const auto audio = resources() / "Example" / "example.wav";
    fs::remove(audio);
    store.addExample();
    EXPECT_EQ(store.error(), "Impossible de lire « " + audio.string() + " » : le fichier ou le dossier n’existe pas.");
    EXPECT_TRUE(store.workspace().projects.empty());
}

} // namespace
} // namespace morvane::apptest
