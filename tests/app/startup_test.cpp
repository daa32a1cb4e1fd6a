// Start-up of the store, read-only mode, selection and change notifications.

#include "store_fixture.h"

#include "study_json.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <algorithm>
#include <chrono>
#include <utility>

namespace morvane::apptest {
namespace {

using apptest::operator<<; // cases print as their names

using StartupTest = StoreTest;

// Asserting the data folder is absent first makes start() the code that creates the library and
// Audio folders, so folders left by another test cannot make the checks below pass.
TEST_F(StartupTest, FirstStartCreatesAnEmptyWritableLibrary)
{
    ASSERT_FALSE(fs::exists(dataFolder()));
    auto& store = start();

    EXPECT_EQ(store.root(), libraryRoot());
    EXPECT_TRUE(fs::is_directory(libraryRoot()));
    EXPECT_TRUE(fs::is_directory(audioFolder()));
    EXPECT_TRUE(store.canWrite());
    EXPECT_NE(store.library(), nullptr);
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_TRUE(store.workspace().projects.empty());
    EXPECT_EQ(store.projectID(), std::nullopt);
    EXPECT_EQ(store.interviewID(), std::nullopt);
    EXPECT_EQ(store.screen(), "entretiens");
    EXPECT_EQ(store.language(), "fr");
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.project(), nullptr);

    // The folder opener fake records each request in opened, so a single entry equal to the
    // library root shows one call with that path.
    store.openLibraryFolder();
    EXPECT_EQ(folders_->opened, std::vector<fs::path>{libraryRoot()});

    // Creating a mission with an empty second argument succeeds and leaves error unset, which
    // shows the new library accepts writes and does not merely report canWrite.
    EXPECT_TRUE(store.createProject("Parcours devis", ""));
    EXPECT_EQ(store.error(), std::nullopt);
}

// With the opener's refusing flag set, the request is still recorded, and the store reports the
// failure through error instead of staying silent.
TEST_F(StartupTest, AFolderNothingCouldOpenIsReported)
{
    auto& store = start();
    folders_->refusing = true;
    store.openLibraryFolder();
    EXPECT_EQ(folders_->opened, std::vector<fs::path>{libraryRoot()});
    EXPECT_EQ(store.error(), "Aucun gestionnaire de fichiers n’a pu ouvrir le dossier de la bibliothèque ; son "
                             "emplacement est indiqué dans les réglages.");
}

// Parameter for ExistingLibraryTest; name is read by CaseName, so the instances are reported as
// WithInterviews and WithoutInterviews.
struct ExistingLibraryCase {
    const char* name;
    bool firstMissionHasInterviews;
};

class ExistingLibraryTest : public StoreTest, public ::testing::WithParamInterface<ExistingLibraryCase> {};

// In both cases the first mission is selected at start; only the interview selection depends on
// the case, and the second mission's interview is never picked even when the first mission has
// none.
TEST_P(ExistingLibraryTest, SelectsTheFirstMissionAndItsFirstInterview)
{
    StudyWorkspace workspace;
    // Each inner brace list holds one interview's passages, so the first mission gets two
    // interviews of one passage each, or no interviews at all.
    auto first = GetParam().firstMissionHasInterviews
                     ? seedMission("Première", {{passage(0, 1, "Un")}, {passage(0, 1, "Deux")}})
                     : seedMission("Première", {});
    workspace.projects.push_back(first);
    workspace.projects.push_back(seedMission("Seconde", {{passage(0, 1, "Trois")}}));
    // The workspace is written to disk before start(), so comparing store.workspace() with it
    // checks that loading gives back exactly what was seeded.
    seedLibrary(workspace);

    auto& store = start();
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(store.projectID(), first.id);
    if (GetParam().firstMissionHasInterviews)
        EXPECT_EQ(store.interviewID(), first.interviews.front().id);
    else
        EXPECT_EQ(store.interviewID(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Start, ExistingLibraryTest,
                         ::testing::Values(ExistingLibraryCase{"WithInterviews", true},
                                           ExistingLibraryCase{"WithoutInterviews", false}),
                         CaseName());

// Parameter for UnreadableLibraryTest; bytes are written verbatim as missions.json before the
// store starts.
struct UnreadableCase {
    const char* name;
    std::string bytes;
};

class UnreadableLibraryTest : public StoreTest, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UnreadableLibraryTest, RunsReadOnlyAndLeavesTheFileAsItWas)
{
    const auto file = libraryRoot() / "missions.json";
    fs::create_directories(audioFolder());
    writeFile(file, GetParam().bytes);
    // Backdating the modification time by a day lets the last check detect any rewrite of the
    // file, even one that writes back identical bytes.
    const auto written = fs::last_write_time(file) - std::chrono::hours(24);
    fs::last_write_time(file, written);
    // With the example installed, the later addExample call cannot fail for lack of it, so the
    // unchanged workspace afterwards is down to the read-only mode.
    installExample();

    auto& store = start();

    // The library's own description follows the opening sentence.
    auto probe = StudyLibrary::create(libraryRoot());
    ASSERT_TRUE(probe);
    auto loaded = probe->load();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(store.error(), openingFailed + loaded.error().message);
    EXPECT_FALSE(store.canWrite());
    EXPECT_EQ(store.library(), nullptr);
    EXPECT_TRUE(store.workspace().projects.empty());
    EXPECT_EQ(store.projectID(), std::nullopt);
    EXPECT_EQ(store.interviewID(), std::nullopt);

    // createProject is the only call here expected to report readOnly; the error is then cleared
    // so the calls that follow can be checked for leaving it unset.
    EXPECT_FALSE(store.createProject("Parcours devis", "Objectif"));
    EXPECT_EQ(store.error(), readOnly);
    store.setError(std::nullopt);
    // audioPanels counts the file panels shown, so zero means importAudio stopped before asking
    // the user for a recording.
    store.importAudio();
    EXPECT_EQ(dialogs_->audioPanels, 0);
    store.addExample();
    store.prepareFindings();
    store.deleteProject();
    // None of these calls may start a background job; busy staying false and the workspace staying
    // empty show that nothing was queued or added.
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.error(), std::nullopt);
    EXPECT_TRUE(store.workspace().projects.empty());

    // The store is shut down before the file checks, so anything written while quitting would show
    // up in the comparisons below.
    quit();
    EXPECT_EQ(readFile(file), GetParam().bytes);
    EXPECT_EQ(fs::last_write_time(file), written);
    // No backup, no lock file, no audio copy.
    EXPECT_EQ(entries(libraryRoot()), (std::vector<std::string>{"Audio", "missions.json"}));
    EXPECT_TRUE(entries(audioFolder()).empty());
}

// Encodes a workspace with one mission titled missionTitle and the given version; a failed
// encoding gives an empty string. For example, version 2 gives the UnknownVersion case and a title
// of three spaces gives the InvalidRecord case.
std::string workspaceBytes(std::int64_t version, const std::string& missionTitle)
{
    StudyWorkspace workspace;
    workspace.version = version;
    workspace.projects.emplace_back(missionTitle, "", false);
    auto bytes = encodeWorkspace(workspace);
    return bytes ? *bytes : std::string();
}

// The four cases cover a truncated JSON array, a workspace with version 2, a mission whose title
// is only spaces, and a lone 0xff byte, which is never valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Start, UnreadableLibraryTest,
    ::testing::Values(UnreadableCase{"SyntaxError", "{\"version\": 1, \"projects\": [\n"},
                      UnreadableCase{"UnknownVersion", workspaceBytes(2, "Parcours devis")},
                      UnreadableCase{"InvalidRecord", workspaceBytes(1, "   ")},
                      UnreadableCase{"NotUtf8", std::string("{\"version\": 1, \"projects\": [\xff]}")}),
    CaseName());

// An import cut short by a crash leaves a copy no interview references: the
// next start removes it, and only it; a read-only start touches nothing.
TEST_F(StartupTest, StartRemovesCopiesLeftByAnImportThatNeverCompleted)
{
    // The same scenario runs once with a readable library and once with a truncated missions.json;
    // quit and remove_all at the top of each pass discard the state left by the fixture's start or
    // by the previous pass.
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "writable library" : "read-only library");
        quit();
        fs::remove_all(libraryRoot());
        StudyWorkspace workspace;
        workspace.projects.push_back(seedMission("Parcours devis", {{passage(0, 1, "Un.")}}));
        // The audio file of the seeded interview is referenced by the workspace and must survive
        // both passes.
        const auto kept = workspace.projects[0].interviews[0].audioFilename;
        seedLibrary(workspace);
        // The truncated file makes the start read-only, in which case nothing in Audio may be
        // removed.
        if (!readable)
            writeFile(libraryRoot() / "missions.json", "{\"version\": 1, \"projects\": [\n");
        // A fresh random id gives an audio copy that no interview references, like one left by an
        // import that never completed.
        const auto leftover = seedAudio(Uuid::random());
        // A file of another kind in Audio checks that the cleanup is limited to the unreferenced
        // copy.
        writeFile(audioFolder() / "notes.txt", "à garder");
        // All three files are backdated by the same day, so their age cannot be what separates the
        // removed copy from the kept files.
        for (const auto& name : {kept, leftover, std::string("notes.txt")})
            fs::last_write_time(audioFolder() / name, fs::last_write_time(audioFolder() / name) - std::chrono::hours(24));

        auto& store = start();
        EXPECT_EQ(store.canWrite(), readable);
        auto expected = std::vector<std::string>{kept, leftover, "notes.txt"};
        // Only a writable start removes the leftover; the read-only pass keeps all three names.
        if (readable)
            expected = {kept, "notes.txt"};
        // Sorted to match the order in which entries lists the folder.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(entries(audioFolder()), expected);
    }
}

TEST_F(StartupTest, UnknownVersionNamesItself)
{
    writeFile(libraryRoot() / "missions.json", workspaceBytes(2, "Parcours devis"));
    auto& store = start();
    // The version error is shown after the common openingFailed prefix, with nothing added in
    // between.
    EXPECT_EQ(store.error(), openingFailed + "Version de bibliothèque inconnue. Vos fichiers ont été conservés.");
}

TEST_F(StartupTest, MissingDataFolderIsReadOnly)
{
    quit();
    // The data folder is asked for in the constructor: make it fail first.
    StudyServices services;
    auto locations = std::make_unique<FakeLocations>();
    // dataFailure makes the fake locations service fail with this message, which the store must
    // pass on after openingFailed.
    locations->dataFailure = "Le dossier de données de l’utilisateur est introuvable.";
    services.dialogs = std::make_unique<FakeDialogs>();
    services.trash = std::make_unique<FakeTrash>(trashFolder());
    services.clipboard = std::make_unique<FakeClipboard>();
    services.folders = std::make_unique<FakeFolderOpener>();
    services.locations = std::move(locations);
    services.media = std::make_unique<FakeMedia>(media_);
    // Built directly instead of through start(), so the failing locations service is already in
    // place when the constructor asks for the data folder; this store lives only in this scope.
    StudyStore store(std::move(services), options_);
    EXPECT_EQ(store.error(), openingFailed + "Le dossier de données de l’utilisateur est introuvable.");
    EXPECT_FALSE(store.canWrite());
    EXPECT_FALSE(store.createProject("Parcours devis", ""));
    EXPECT_EQ(store.error(), readOnly);
}

// Parameter for EngineAvailabilityTest; available is the value engineAvailable() must return for
// that combination of files.
struct AvailabilityCase {
    const char* name;
    bool tool;
    bool executable;
    bool model;
    bool available;
};

class EngineAvailabilityTest : public StoreTest, public ::testing::WithParamInterface<AvailabilityCase> {};

// The engine counts as available only when the tool file exists, carries the execute permission
// and the speech model file exists; any one missing gives false.
TEST_P(EngineAvailabilityTest, NeedsAnExecutableToolAndTheModel)
{
    const auto& param = GetParam();
    if (param.tool) {
        writeFile(resources() / "engine" / "whisper-cli", "#!/bin/sh\n");
        // owner_all includes the owner's execute bit, while owner_read | owner_write leaves it
        // out, which produces the ToolNotExecutable case.
        fs::permissions(resources() / "engine" / "whisper-cli",
                        param.executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    if (param.model)
        writeFile(resources() / "models" / "ggml-large-v3-turbo-q5_0.bin", "x");
    auto& store = start();
    EXPECT_EQ(store.engineAvailable(), param.available);
}

// In NoTool the executable flag is false but has no effect, since no tool file is written at all.
INSTANTIATE_TEST_SUITE_P(Start, EngineAvailabilityTest,
                         ::testing::Values(AvailabilityCase{"ToolAndModel", true, true, true, true},
                                           AvailabilityCase{"NoModel", true, true, false, false},
                                           AvailabilityCase{"ToolNotExecutable", true, false, true, false},
                                           AvailabilityCase{"NoTool", false, false, true, false}),
                         CaseName());

// Parameter for EngineStatusTest: which tools and model files to create, and the exact status text
// expected.
struct StatusCase {
    const char* name;
    bool tools;
    bool speechModel;
    bool completionModel;
    const char* expected; // "%models" and "%resources" stand for the test's folders
};

class EngineStatusTest : public StoreTest, public ::testing::WithParamInterface<StatusCase> {
protected:
    // Writes both tool scripts and makes them executable for the owner, so that tool checks pass
    // and only the model files vary.
    void installTools()
    {
        for (const auto* tool : {"engine/whisper-cli", "rewriter/llama-completion"}) {
            writeFile(resources() / tool, "#!/bin/sh\n");
            fs::permissions(resources() / tool, fs::perms::owner_all);
        }
    }

    // Replaces each placeholder with the test's real folder. The search resumes after the inserted
    // value, so a path that happens to contain the key is not expanded again; "%models ;" becomes
    // "<resources>/models ;" and the next find starts past it.
    std::string expanded(std::string text) const
    {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"%models", (resources() / "models").string()},
                                         {"%resources", resources().string()}})
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
                text.replace(at, key.size(), value);
        return text;
    }
};

TEST_P(EngineStatusTest, NamesTheMissingFilesAndTheirFolder)
{
    const auto& param = GetParam();
    if (param.tools)
        installTools();
    if (param.speechModel)
        writeFile(resources() / "models" / "ggml-large-v3-turbo-q5_0.bin", "x");
    if (param.completionModel)
        writeFile(resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "x");
    auto& store = start();
    // engineStatus returns a QString; toStdString gives UTF-8, which matches the UTF-8 literals of
    // the expected texts.
    EXPECT_EQ(store.engineStatus().toStdString(), expanded(param.expected));
}

// A missing speech model turns the first sentence into the absent wording, while a missing
// completion model alone keeps the available wording; a single missing file uses the singular
// wording, and tools are listed only when they are missing.
INSTANTIATE_TEST_SUITE_P(
    Start, EngineStatusTest,
    ::testing::Values(
        StatusCase{"Everything", true, true, true, "Moteur de transcription disponible sur cet ordinateur."},
        StatusCase{"NoCompletionModel", true, true, false,
                   "Moteur de transcription disponible sur cet ordinateur. Fichier de modèle manquant : "
                   "Qwen3-4B-Instruct-2507-Q4_K_M.gguf. Placez-le dans le dossier %models ; "
                   "scripts/download_rewriter_model.py le télécharge dans resources/models du dépôt, "
                   "puis ./scripts/run l’y copie."},
        StatusCase{"NoSpeechModel", true, false, true,
                   "Moteur de transcription absent sur cet ordinateur : la mission d’exemple reste disponible. "
                   "Fichier de modèle manquant : ggml-large-v3-turbo-q5_0.bin. Placez-le dans le dossier "
                   "%models ; scripts/download_model.sh le télécharge dans resources/models du dépôt, "
                   "puis ./scripts/run l’y copie."},
        StatusCase{"NothingAtAll", false, false, false,
                   "Moteur de transcription absent sur cet ordinateur : la mission d’exemple reste disponible. "
                   "Fichiers de modèles manquants : ggml-large-v3-turbo-q5_0.bin, "
                   "Qwen3-4B-Instruct-2507-Q4_K_M.gguf. Placez-les dans le dossier %models ; "
                   "scripts/download_model.sh et scripts/download_rewriter_model.py les téléchargent dans "
                   "resources/models du dépôt, puis ./scripts/run les y copie. Outils manquants dans "
                   "%resources : engine/whisper-cli, rewriter/llama-completion. Reconstruisez "
                   "l’application avec ./scripts/run."}),
    CaseName());

// Adding the missing model after start() changes the very next result, which shows engineStatus
// checks the files on each call instead of keeping what it found at start-up.
TEST_F(EngineStatusTest, ReadsTheResourcesAtEachCall)
{
    installTools();
    writeFile(resources() / "models" / "ggml-large-v3-turbo-q5_0.bin", "x");
    auto& store = start();
    EXPECT_NE(store.engineStatus().toStdString().find("Qwen3-4B-Instruct-2507-Q4_K_M.gguf"), std::string::npos);
    writeFile(resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "x");
    EXPECT_EQ(store.engineStatus().toStdString(), "Moteur de transcription disponible sur cet ordinateur.");
}

// Two missions: the first with two interviews (passages, one finding), the
// second with one interview.
class SelectionTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The first mission gets two interviews: one with two passages between 12 and 18 seconds,
        // and one with a single passage.
        auto first = seedMission("Parcours devis", {{passage(12.0, 15.5, "Le prix arrive tard."),
                                                     passage(16.0, 18.0, "Je compare ailleurs.")},
                                                    {passage(1.0, 2.0, "Bonjour.")}});
        // The finding refers to the first passage of the first interview through that passage's
        // id.
        StudyFinding finding("Prix tardif", "Le prix arrive tard.", "", {first.interviews[0].segments[0].id}, false);
        first.interviews[0].findings.push_back(finding);
        StudyWorkspace workspace;
        workspace.projects.push_back(first);
        workspace.projects.push_back(seedMission("Résiliation", {{passage(0.5, 3.0, "Je veux partir.")}}));
        seedLibrary(workspace);
        // The speech tool is installed so that derived tests which import and transcribe a
        // recording can run their job.
        installSpeechTool();
        start();
    }

    // These accessors read the store's workspace on each call instead of caching it, so they
    // follow the workspace after edits.
    const StudyProject& first() { return store().workspace().projects[0]; }
    const StudyProject& second() { return store().workspace().projects[1]; }
    const StudySegment& firstPassage() { return first().interviews[0].segments[0]; }
};

TEST_F(SelectionTest, SelectingAMissionStopsPlaybackAndClearsTheFocus)
{
    auto& store = this->store();
    // The screen is moved away from entretiens first, so the check below shows that selecting a
    // mission resets it.
    store.setScreen("restitution");
    store.play(firstPassage());
    ASSERT_TRUE(store.playing());
    ASSERT_EQ(store.focusedSegmentID(), firstPassage().id);

    store.selectProject(second());
    EXPECT_FALSE(store.playing());
    EXPECT_EQ(store.player(), nullptr);
    EXPECT_EQ(store.playingSegmentID(), std::nullopt);
    EXPECT_EQ(store.focusedSegmentID(), std::nullopt);
    EXPECT_EQ(store.playhead(), 0);
    EXPECT_EQ(store.projectID(), second().id);
    EXPECT_EQ(store.interviewID(), second().interviews[0].id);
    EXPECT_EQ(store.screen(), "entretiens");
    // tick() returning false means no playback timer fired, so playback did not keep running after
    // being stopped.
    EXPECT_FALSE(tick()) << "the playback timer still runs";
}

// Creating a mission with no interviews and selecting it must leave both the id and the interview
// pointer empty.
TEST_F(SelectionTest, SelectingAMissionWithoutInterviewsSelectsNoInterview)
{
    auto& store = this->store();
    ASSERT_TRUE(store.createProject("Vide", ""));
    // Selecting the first mission in between makes the last call a real change, not a reselection
    // of the mission createProject made current.
    store.selectProject(first());
    store.selectProject(projectNamed("Vide"));
    EXPECT_EQ(store.interviewID(), std::nullopt);
    EXPECT_EQ(store.interview(), nullptr);
}

// Selecting another interview of the same mission stops playback and clears the focus, but leaves
// the mission selection as it was.
TEST_F(SelectionTest, SelectingAnInterviewStopsPlaybackAndClearsTheFocus)
{
    auto& store = this->store();
    store.play(firstPassage());
    ASSERT_TRUE(store.playing());

    const auto other = first().interviews[1].id;
    store.selectInterview(other);
    EXPECT_FALSE(store.playing());
    EXPECT_EQ(store.player(), nullptr);
    EXPECT_EQ(store.focusedSegmentID(), std::nullopt);
    EXPECT_EQ(store.interviewID(), other);
    EXPECT_EQ(store.projectID(), first().id);

    // Not compared with the mission's interviews: an unknown id selects nothing.
    const auto unknown = Uuid::random();
    store.selectInterview(unknown);
    EXPECT_EQ(store.interviewID(), unknown);
    EXPECT_EQ(store.interview(), nullptr);
    // Edits on an unknown interview are refused with a message instead of being applied to some
    // other interview.
    EXPECT_FALSE(store.renameInterview("Titre", "P01"));
    EXPECT_EQ(store.error(), "Cet entretien n’est plus disponible.");
}

// Watches every published property of the store: a field whose value changed
// must have notified.
class NotifyWatch {
public:
    // Takes a copy of the workspace and, for every notifying property, its current value and a
    // spy, before the action under test runs.
    explicit NotifyWatch(StudyStore& store) : store_(store), workspace_(store.workspace())
    {
        const auto* meta = store.metaObject();
        // Starting at propertyOffset skips properties inherited from QObject, such as objectName,
        // so only the store's own properties are watched.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const auto property = meta->property(i);
            // Properties without a notify signal cannot be spied on and are left out.
            if (!property.hasNotifySignal())
                continue;
            // Each spy is created after the value is read and before the action, so it counts only
            // the signals emitted by the action.
            watched_.push_back(
                {property, property.read(&store), std::make_unique<QSignalSpy>(&store, property.notifySignal())});
        }
    }

    // A property whose value changed must have emitted its signal at least once; unchanged
    // properties may emit or not. The workspace is compared as a whole and must be matched by a
    // workspaceRevision signal.
    void expectChangesNotified() const
    {
        for (const auto& entry : watched_) {
            // Compares QVariant values, so the check depends on the property type supporting
            // equality through QVariant.
            if (entry.property.read(&store_) != entry.before) {
                EXPECT_GE(entry.spy->count(), 1) << entry.property.name() << " changed without notifying";
            }
        }
        if (store_.workspace() != workspace_) {
            EXPECT_GE(count("workspaceRevision"), 1) << "workspace changed without notifying";
        }
    }

    // Returns how many times the named property notified; an unknown name adds a failure and
    // returns -1, so a misspelt name in a case cannot pass as zero.
    int count(std::string_view name) const
    {
        for (const auto& entry : watched_) {
            if (name == entry.property.name())
                return static_cast<int>(entry.spy->count());
        }
        ADD_FAILURE() << "no property " << name;
        return -1;
    }

private:
    // The spy is held through unique_ptr because QSignalSpy is a QObject and cannot be copied or
    // moved, while vector elements must be movable.
    struct Entry {
        QMetaProperty property;
        QVariant before;
        std::unique_ptr<QSignalSpy> spy;
    };
    StudyStore& store_;
    StudyWorkspace workspace_;
    std::vector<Entry> watched_;
};

// Declared ahead so that NotifyCase can name it in its function types.
class ChangeNotificationTest;

// prepare may be null and runs before the watch is set up; act runs under the watch; counts lists
// the exact number of signals expected for each named property.
struct NotifyCase {
    const char* name;
    std::function<void(ChangeNotificationTest&, StudyStore&)> prepare;
    std::function<void(ChangeNotificationTest&, StudyStore&)> act;
    std::vector<std::pair<const char*, int>> counts;
};

// The public helpers give the lambdas of the case table, which are not members, access to the
// fixture's protected helpers.
class ChangeNotificationTest : public SelectionTest, public ::testing::WithParamInterface<NotifyCase> {
public:
    const StudySegment& passageToPlay() { return firstPassage(); }
    const StudyProject& otherMission() { return second(); }
    StudyFinding firstFinding() { return first().interviews[0].findings[0]; }
    void runJob() { pump(); }
    bool fireTimer() { return tick(); }
    fs::path file(const char* name) { return userFiles() / name; }
    FakeDialogs& dialogs() { return *dialogs_; }
};

TEST_P(ChangeNotificationTest, EveryChangedFieldNotifies)
{
    auto& store = this->store();
    // prepare runs before the watch exists, so the signals it causes are not counted.
    if (GetParam().prepare)
        GetParam().prepare(*this, store);
    NotifyWatch watch(store);
    GetParam().act(*this, store);
    watch.expectChangesNotified();
    for (const auto& [name, expected] : GetParam().counts)
        EXPECT_EQ(watch.count(name), expected) << name;
}

using T = ChangeNotificationTest;
using S = StudyStore;

// Counts of zero are checked as well; for example selecting another mission while playing must not
// touch workspaceRevision, and a refused edit must set error without a workspace change.
INSTANTIATE_TEST_SUITE_P(
    Store, ChangeNotificationTest,
    ::testing::Values(
        NotifyCase{"SelectMissionWhilePlaying", [](T& test, S& s) { s.play(test.passageToPlay()); },
                   [](T& test, S& s) { s.selectProject(test.otherMission()); },
                   {{"projectID", 1}, {"interviewID", 1}, {"playing", 1}, {"focusedSegmentID", 1},
                    {"playingSegmentID", 1}, {"workspaceRevision", 0}}},
        NotifyCase{"CreateMission", nullptr, [](T&, S& s) { s.createProject("Nouvelle", ""); },
                   {{"workspaceRevision", 1}, {"projectID", 1}, {"interviewID", 1}, {"error", 0}}},
        NotifyCase{"RefusedEdit", nullptr, [](T&, S& s) { s.createProject(" ", ""); },
                   {{"workspaceRevision", 0}, {"error", 1}}},
        NotifyCase{"PlayToThePassageEnd", [](T& test, S& s) { s.play(test.passageToPlay()); },
                   [](T& test, S&) {
                       // Fires the timer until it stops or 40 ticks have passed; when playback
                       // reaches the passage end, playing must notify exactly once.
                       for (int i = 0; i < 40 && test.fireTimer(); ++i) {
                       }
                   },
                   {{"playing", 1}}},
        NotifyCase{"CorrectPassage", nullptr,
                   [](T& test, S& s) { s.correctSegment(test.passageToPlay().id, "Le prix arrive bien tard.", "P01"); },
                   {{"workspaceRevision", 1}, {"notice", 1}}},
        NotifyCase{"ImportAndTranscribe",
                   [](T& test, S&) {
                       // A two-second recording is written and chosen in advance, so the file
                       // dialog fake returns it when importAudio asks.
                       writeWav(test.file("Entretien.wav"), 2.0);
                       test.dialogs().audioChoice = test.file("Entretien.wav");
                   },
                   [](T& test, S& s) {
                       // runJob lets the background work finish: busy notifies twice, once when it
                       // starts and once when it ends, and the workspace changes twice, for the
                       // import and for the transcription.
                       s.importAudio();
                       test.runJob();
                   },
                   {{"busy", 2}, {"workspaceRevision", 2}, {"interviewID", 1}, {"notice", 1}, {"error", 0}}},
        NotifyCase{"ValidateFinding", nullptr,
                   [](T& test, S& s) {
                       // firstFinding returns a copy, so its fields stay valid while saveFinding
                       // changes the workspace.
                       const auto finding = test.firstFinding();
                       s.saveFinding(finding.id, finding.title, finding.observation, "", true);
                   },
                   {{"canExportReport", 1}, {"workspaceRevision", 1}}},
        NotifyCase{"Seek", [](T& test, S& s) { s.play(test.passageToPlay()); }, [](T&, S& s) { s.seek(5.0); },
                   {{"playhead", 1}, {"playingSegmentID", 1}, {"playing", 0}}},
        NotifyCase{"Language", nullptr, [](T&, S& s) { s.setLanguage("en"); }, {{"language", 1}}}),
    CaseName());

} // namespace
} // namespace morvane::apptest

namespace morvane::apptest {
namespace {

using apptest::operator<<;

// Error text expected when the library refuses to save; the Transcription and FindingsBatch cases
// put audioKept or findingsKept in front of it.
const std::string conflict = "La bibliothèque a changé dans une autre application. Fermez puis rouvrez Mirelande "
                             "avant de poursuivre. Aucun fichier n’a été écrasé.";

// When the library refuses to save (here: another program changed its file),
// every operation leaves the published workspace, the file and the Audio
// folder as they were and says why.
class SaveFailureTest;

// Parameter for SaveFailureTest: the operation to run and the exact error it must leave.
struct SaveFailure {
    const char* name;
    std::function<void(SaveFailureTest&, StudyStore&)> act;
    std::string message;
};

class SaveFailureTest : public StoreTest, public ::testing::WithParamInterface<SaveFailure> {
public:
    void SetUp() override
    {
        // The second interview has no passages; it is the one the Transcription case selects and
        // retries.
        auto mission = seedMission("Parcours devis", {{passage(0, 2, "Je ne trouvais pas le prix.")}, {}});
        StudyWorkspace workspace;
        workspace.projects.push_back(mission);
        seedLibrary(workspace);
        installSpeechTool();
        installCompletionTool();
        // Both tools and the example are installed so that every operation gets as far as saving,
        // where the refusal happens.
        installExample();
        start();
    }

    const StudyInterview& transcribed() { return store().workspace().projects[0].interviews[0]; }
    const StudyInterview& untranscribed() { return store().workspace().projects[0].interviews[1]; }
    void chooseRecording()
    {
        writeWav(userFiles() / "Entretien.wav", 2.0);
        dialogs_->audioChoice = userFiles() / "Entretien.wav";
    }
    void runJob() { pump(); }
};

TEST_P(SaveFailureTest, ChangesNothing)
{
    auto& store = this->store();
    const auto file = libraryRoot() / "missions.json";
    // Appending a newline changes the file on disk after start(), as another program would, and
    // the store then refuses every save.
    const auto changed = readFile(file) + "\n";
    writeFile(file, changed);
    // Snapshots of the workspace and the Audio folder taken after the change but before the
    // action, which must leave both equal.
    const auto workspace = store.workspace();
    const auto audio = entries(audioFolder());

    GetParam().act(*this, store);
    EXPECT_FALSE(store.busy());
    EXPECT_EQ(store.error(), GetParam().message);
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(store.workspace(), workspace);
    EXPECT_EQ(readFile(file), changed);
    EXPECT_EQ(entries(audioFolder()), audio);
    // No trash request may be made either, so even deleting a mission leaves its files where they
    // were.
    EXPECT_TRUE(trash_->requests.empty());
}

using F = SaveFailureTest;

INSTANTIATE_TEST_SUITE_P(
    Store, SaveFailureTest,
    ::testing::Values(
        SaveFailure{"CreateMission", [](F&, S& s) { EXPECT_FALSE(s.createProject("Nouvelle", "")); }, conflict},
        SaveFailure{"UpdateMission", [](F&, S& s) { EXPECT_FALSE(s.updateProject("Titre", "", "")); }, conflict},
        SaveFailure{"DeleteMission", [](F&, S& s) { s.deleteProject(); }, conflict},
        SaveFailure{"RenameInterview", [](F&, S& s) { EXPECT_FALSE(s.renameInterview("Titre", "P01")); }, conflict},
        SaveFailure{"AddFinding",
                    [](F& test, S& s) { EXPECT_EQ(s.addFinding(test.transcribed().segments[0].id), std::nullopt); },
                    conflict},
        SaveFailure{"CorrectPassage",
                    [](F& test, S& s) {
                        EXPECT_FALSE(s.correctSegment(test.transcribed().segments[0].id, "Autre texte.", ""));
                    },
                    conflict},
        SaveFailure{"Import",
                    [](F& test, S& s) {
                        test.chooseRecording();
                        s.importAudio();
                        test.runJob();
                    },
                    conflict},
        SaveFailure{"Transcription",
                    [](F& test, S& s) {
                        // The untranscribed interview is selected first, since the retry applies
                        // to the current interview.
                        s.selectInterview(test.untranscribed().id);
                        s.retryTranscription();
                        test.runJob();
                    },
                    audioKept + conflict},
        SaveFailure{"FindingsBatch",
                    [](F& test, S& s) {
                        s.prepareFindings();
                        test.runJob();
                    },
                    findingsKept + conflict},
        SaveFailure{"Example", [](F&, S& s) { s.addExample(); }, conflict}),
    CaseName());

} // namespace
} // namespace morvane::apptest
