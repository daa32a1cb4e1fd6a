/*
 * Gives QML tests a StudyStore over fake platform services and a library seeded on disk. All
 * per-session state lives in one FixtureState: each add or set method edits its in-memory
 * workspace and saves it whole through StudyLibrary, and start() then builds a store reading that
 * library, keeping pointers to its fakes so tests can script dialog answers and read clipboard and
 * folder results. Fake tools are set to gate mode so that a transcription or preparation waits
 * until release() writes the open files. reset() drops the store and starts again in a new
 * temporary folder.
 */
#include "ui_fixture.h"

#include "fake_tools.h"
#include "fakes.h"
#include "store_fixture.h"
#include "study_library.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>

namespace morvane::uitest {

using namespace morvane::apptest;

// Replacing this whole object is how reset() forgets everything; the fake pointers are set by
// start() to the fakes handed to the store.
struct FixtureState {
    std::unique_ptr<TemporaryFolder> folder;
    StudyWorkspace workspace;
    // Shared with FakeMedia, so addInterview and tick() change the duration and clock the store
    // sees.
    std::shared_ptr<MediaState> media = std::make_shared<MediaState>();
    std::unique_ptr<StudyStore> store;
    FakeDialogs* dialogs = nullptr;
    FakeClipboard* clipboard = nullptr;
    FakeFolderOpener* folders = nullptr;
    int recordings = 0;
    // One entry in trapRequests per accepted connection, in order of arrival.
    std::unique_ptr<QTcpServer> trap;
    QStringList trapRequests;

    // Layout of the temporary folder: data holds the library, resources the fake tools and models,
    // files the seeded inputs, work the store's temporary files, and trash what FakeTrash
    // receives.
    fs::path data() const { return folder->path() / "data"; }
    fs::path libraryRoot() const { return data() / "Morvane Entretiens"; }
    fs::path resources() const { return folder->path() / "resources"; }
    fs::path files() const { return folder->path() / "files"; }
    fs::path work() const { return folder->path() / "work"; }
    fs::path trash() const { return folder->path() / "trash"; }
};

namespace {

// Unparsable text gives no Uuid, and the lookups below then match nothing and throw.
std::optional<Uuid> identifier(const QString& text) { return Uuid::parse(text.toStdString()); }

// Runs the event loop until the condition holds or a generous deadline passes.
bool spinUntil(const std::function<bool()>& condition)
{
    // A 60 s deadline; each round delivers posted events, processes events for up to 20 ms and
    // sleeps 5 ms, so background work can move on. Returns false only on timeout.
    QDeadlineTimer deadline(60'000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace

UiFixture::UiFixture(QObject* parent) : QObject(parent), state_(std::make_unique<FixtureState>())
{
    // Every fixture starts with a fresh folder, even before the first start().
    reset();
}

UiFixture::~UiFixture()
{
    // The store goes before the rest of the state, and the events it posted are delivered while
    // the fixture still exists.
    state_->store.reset();
    QCoreApplication::sendPostedEvents();
}

StudyStore* UiFixture::store() const { return state_->store.get(); }

QString UiFixture::screenshotFolder() const
{
    // A path fixed at build time, created when first asked for.
    const auto folder = fs::path(MORVANE_SCREENSHOTS);
    fs::create_directories(folder);
    return QString::fromStdString(folder.string());
}

QString UiFixture::clipboardText() const
{
    // The last copied text; empty before start() or when nothing was copied.
    return state_->clipboard && !state_->clipboard->texts.empty() ? QString::fromStdString(state_->clipboard->texts.back()) : QString();
}

namespace {
QStringList names(const fs::path& folder)
{
    QStringList found;
    for (const auto& name : entries(folder))
        found.append(QString::fromStdString(name));
    return found;
}
} // namespace

QStringList UiFixture::trashedFiles() const { return names(state_->trash()); }

QStringList UiFixture::audioFiles() const { return names(state_->libraryRoot() / "Audio"); }

void UiFixture::installSpeechEngine()
{
    // Writes the fake whisper-cli as an executable and a placeholder model file under resources.
    writeExecutable(state_->resources() / "engine" / "whisper-cli", speechTool);
    writeFile(state_->resources() / "models" / "ggml-large-v3-turbo-q5_0.bin", "modèle factice");
}

void UiFixture::refuseToOpenFolders()
{
    // Has no effect before start(), when there is no fake folder opener.
    if (state_->folders)
        state_->folders->refusing = true;
}

QStringList UiFixture::openedFolders() const
{
    QStringList opened;
    if (state_->folders) {
        for (const auto& folder : state_->folders->opened)
            opened.append(QString::fromStdString(folder.string()));
    }
    return opened;
}

// Both counts come from FakeDialogs and are 0 before start(); save panels are counted by the names
// proposed to them.
int UiFixture::openDialogs() const { return state_->dialogs ? state_->dialogs->audioPanels : 0; }

int UiFixture::saveDialogs() const { return state_->dialogs ? static_cast<int>(state_->dialogs->proposedNames.size()) : 0; }

void UiFixture::reset()
{
    // The store is dropped and announced first, so QML sees store() become null before the state
    // is replaced.
    if (state_->store) {
        state_->store.reset();
        QCoreApplication::sendPostedEvents();
        emit storeChanged();
    }
    // The new state discards the workspace, the recording counter, the trap and the fake pointers.
    state_ = std::make_unique<FixtureState>();
    state_->folder = std::make_unique<TemporaryFolder>();
    for (const auto& folder : {state_->resources(), state_->files(), state_->work()})
        fs::create_directories(folder);
    // The example mission of the repository, for "Voir un exemple".
    fs::copy(fs::path(MORVANE_RESOURCES) / "Example", state_->resources() / "Example",
             fs::copy_options::recursive);
}

namespace {

void save(const FixtureState& state)
{
    // Opens the library, loads it, and then saves the whole workspace over it; any failure throws
    // with the library's message.
    auto library = StudyLibrary::create(state.libraryRoot());
    if (!library)
        throw std::runtime_error(library.error().message);
    if (auto loaded = library->load(); !loaded)
        throw std::runtime_error(loaded.error().message);
    if (auto status = library->save(state.workspace); !status)
        throw std::runtime_error(status.error().message);
}

// Throws for an unknown or malformed id, so a test's mistake fails loudly instead of editing
// nothing.
StudyProject* missionOf(FixtureState& state, const QString& id)
{
    const auto wanted = identifier(id);
    for (auto& mission : state.workspace.projects) {
        if (wanted && mission.id == *wanted)
            return &mission;
    }
    throw std::runtime_error("no such mission: " + id.toStdString());
}

StudyInterview* interviewOf(FixtureState& state, const QString& missionID, const QString& id)
{
    const auto wanted = identifier(id);
    for (auto& interview : missionOf(state, missionID)->interviews) {
        if (wanted && interview.id == *wanted)
            return &interview;
    }
    throw std::runtime_error("no such interview: " + id.toStdString());
}

} // namespace

QString UiFixture::addMission(const QString& title, const QString& objective, bool example)
{
    StudyProject mission(title.toStdString(), objective.toStdString(), example);
    // Example missions get the same revision "essai" as in study_view_test.
    if (example)
        mission.exampleRevision = "essai";
    // The workspace keeps a copy; the returned id is the one in that copy.
    state_->workspace.projects.push_back(mission);
    save(*state_);
    return QString::fromStdString(mission.id.text());
}

QString UiFixture::addInterview(const QString& missionID, const QString& title, const QString& participant,
                                int passages, double seconds)
{
    auto* mission = missionOf(*state_, missionID);
    const auto id = Uuid::random();
    // A short recording is enough: the fake player takes its duration from the clock state.
    const auto source = state_->files() / "seed.wav";
    if (!fs::exists(source))
        writeWav(source, 1.0);
    auto library = StudyLibrary::create(state_->libraryRoot());
    if (!library)
        throw std::runtime_error(library.error().message);
    auto name = library->copyAudio(source, id);
    if (!name)
        throw std::runtime_error(name.error().message);
    // Shared with the fake player, so the duration of the interview added last wins.
    state_->media->duration = seconds;

    StudyInterview interview(id, title.toStdString(), participant.toStdString(), *name);
    interview.duration = seconds;
    for (int n = 0; n < passages; ++n) {
        // The duration is split evenly: 20 s and 4 passages give 0–5, 5–10, 10–15 and 15–20 s; odd
        // rows get the speaker "Participante", and the transcript joins the texts with a trailing
        // space.
        const double start = seconds * n / passages;
        const double end = seconds * (n + 1) / passages;
        std::string text = "Passage " + std::to_string(n + 1)
                           + " : je cherchais le prix du devis et je ne le trouvais pas sur la page.";
        interview.transcript += text + " ";
        interview.segments.emplace_back(Uuid::random(), start, end, std::move(text),
                                        n % 2 == 1 ? "Participante" : "");
    }
    mission->interviews.push_back(std::move(interview));
    save(*state_);
    return QString::fromStdString(id.text());
}

QString UiFixture::addFinding(const QString& missionID, const QString& interviewID, const QString& title,
                              const QString& observation, const QString& question, bool verified, bool assisted,
                              const QVariantList& sourceRows)
{
    auto* interview = interviewOf(*state_, missionID, interviewID);
    StudyFinding finding;
    finding.id = Uuid::random();
    finding.title = title.toStdString();
    finding.observation = observation.toStdString();
    finding.question = question.toStdString();
    finding.verified = verified;
    finding.assisted = assisted;
    for (const auto& row : sourceRows)
        finding.sourceIDs.push_back(interview->segments.at(static_cast<std::size_t>(row.toInt())).id);
    interview->findings.push_back(finding);
    save(*state_);
    return QString::fromStdString(finding.id.text());
}

void UiFixture::markExamined(const QString& missionID, const QString& interviewID, int count)
{
    auto* interview = interviewOf(*state_, missionID, interviewID);
    interview->analyzedSegmentIDs.clear();
    // A count above the number of passages marks them all.
    const auto examined = std::min<std::size_t>(static_cast<std::size_t>(count), interview->segments.size());
    for (std::size_t row = 0; row < examined; ++row)
        interview->analyzedSegmentIDs.push_back(interview->segments[row].id);
    save(*state_);
}

void UiFixture::setTranscript(const QString& missionID, const QString& interviewID, const QString& transcript,
                              const QString& note)
{
    auto* interview = interviewOf(*state_, missionID, interviewID);
    interview->transcript = transcript.toStdString();
    interview->note = note.toStdString();
    save(*state_);
}

void UiFixture::setPassage(const QString& missionID, const QString& interviewID, int row, const QString& text,
                           const QString& speaker)
{
    auto& segment = interviewOf(*state_, missionID, interviewID)->segments.at(static_cast<std::size_t>(row));
    segment.text = text.toStdString();
    // The original text is set to the new text, so the seeded text stands as the passage's own
    // original.
    segment.originalText = segment.text;
    segment.speaker = speaker.toStdString();
    save(*state_);
}

void UiFixture::setConclusion(const QString& missionID, const QString& conclusion)
{
    missionOf(*state_, missionID)->conclusion = conclusion.toStdString();
    save(*state_);
}

void UiFixture::breakLibrary()
{
    fs::create_directories(state_->libraryRoot());
    // Text that is not JSON, so the next start() finds the library unreadable.
    writeFile(state_->libraryRoot() / "missions.json", "{ pas du JSON");
}

void UiFixture::start()
{
    // The previous store is destroyed and its posted events are delivered before the new one is
    // built.
    state_->store.reset();
    QCoreApplication::sendPostedEvents();

    StudyServices services;
    auto dialogs = std::make_unique<FakeDialogs>();
    auto clipboard = std::make_unique<FakeClipboard>();
    auto folders = std::make_unique<FakeFolderOpener>();
    auto locations = std::make_unique<FakeLocations>();
    locations->resources = state_->resources();
    locations->data = state_->data();
    // The raw pointers are taken before ownership moves into the services.
    state_->dialogs = dialogs.get();
    state_->clipboard = clipboard.get();
    state_->folders = folders.get();
    services.dialogs = std::move(dialogs);
    services.trash = std::make_unique<FakeTrash>(state_->trash());
    services.clipboard = std::move(clipboard);
    services.folders = std::move(folders);
    services.locations = std::move(locations);
    services.media = std::make_unique<FakeMedia>(state_->media);

    StoreOptions options;
    options.engine.temporaryFolder = state_->work();
    // 10 ms poll intervals keep runs of the fake tools short.
    options.engine.pollInterval = std::chrono::milliseconds(10);
    options.rewriter.temporaryFolder = state_->work();
    options.rewriter.pollInterval = std::chrono::milliseconds(10);
    // The thermal state is fixed at nominal, so the preparation does not depend on the test
    // machine.
    options.rewriter.thermalState = [] { return ThermalState::nominal; };
    state_->store = std::make_unique<StudyStore>(std::move(services), options);
    // QML rebinds to the new store.
    emit storeChanged();
}

bool UiFixture::startWaitingTranscription()
{
    auto* store = state_->store.get();
    if (!store)
        return false;
    installSpeechEngine();
    // Gate mode with no open file holds the fake engine until release() writes it. Returns whether
    // the store is busy, that is, waiting.
    writeFile(state_->resources() / "engine" / "mode", "gate");
    fs::remove(state_->resources() / "engine" / "open");
    store->retryTranscription();
    return store->busy();
}

bool UiFixture::startWaitingPreparation()
{
    auto* store = state_->store.get();
    if (!store)
        return false;
    const auto tools = state_->resources() / "rewriter";
    writeExecutable(tools / "llama-completion", completionTool);
    writeFile(state_->resources() / "models" / "Qwen3-4B-Instruct-2507-Q4_K_M.gguf", "modèle factice");
    // The first batch runs in "ok" mode and the second in "gate" mode.
    writeFile(tools / "mode.1", "ok");
    writeFile(tools / "mode.2", "gate");
    fs::remove(tools / "open");
    store->prepareFindings();
    // The first batch answers at once (its saved result moves the fraction
    // past 0); the second waits.
    spinUntil([&] { return !store->busy() || store->progressFraction().value_or(0) > 0; });
    // True only when the store is still busy, held at the second batch.
    return store->busy();
}

bool UiFixture::release()
{
    // Both gates are opened even when no store exists, in which case the result is false.
    writeFile(state_->resources() / "engine" / "open", "");
    writeFile(state_->resources() / "rewriter" / "open", "");
    auto* store = state_->store.get();
    if (!store)
        return false;
    // Waits for the run to end, then lets its results reach the store and QML.
    const bool ended = spinUntil([&] { return !store->busy(); });
    settle();
    return ended;
}

void UiFixture::answerOpenDialog(const QString& path)
{
    // An empty path stands for a cancelled panel.
    if (state_->dialogs)
        state_->dialogs->audioChoice = path.isEmpty() ? std::nullopt : std::optional(fs::path(path.toStdString()));
}

void UiFixture::answerSaveDialog(const QString& path)
{
    if (state_->dialogs)
        state_->dialogs->reportChoice = path.isEmpty() ? std::nullopt : std::optional(fs::path(path.toStdString()));
}

QString UiFixture::recording(double seconds)
{
    // A counter makes each recording's name unique within the session.
    const auto path = state_->files() / ("enregistrement-" + std::to_string(++state_->recordings) + ".wav");
    writeWav(path, seconds);
    return QString::fromStdString(path.string());
}

bool UiFixture::tick()
{
    // The clock moves on 0.12 s even when no callback is set; the callback is copied first, so a
    // callback that replaces it is not destroyed while it runs.
    state_->media->now += 0.12;
    if (!state_->media->tick)
        return false;
    auto callback = state_->media->tick;
    callback();
    return true;
}

void UiFixture::settle()
{
    if (!state_->store)
        return;
    // Background work first, then the events it posted, then any further events they cause.
    state_->store->waitForBackgroundWork();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QString UiFixture::readFile(const QString& path) const
{
    return QString::fromStdString(apptest::readFile(fs::path(path.toStdString())));
}

QString UiFixture::libraryFile() const
{
    // The library's missions.json, the file that breakLibrary overwrites.
    return QString::fromStdString((state_->libraryRoot() / "missions.json").string());
}

QString UiFixture::openTrap()
{
    auto* state = state_.get();
    state->trap = std::make_unique<QTcpServer>();
    if (!state->trap->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the trap cannot listen on 127.0.0.1");
    QObject::connect(state->trap.get(), &QTcpServer::newConnection, state->trap.get(), [state] {
        while (auto* socket = state->trap->nextPendingConnection()) {
            // Each connection reserves its entry at once, so a connection that never sends a line
            // still shows.
            const auto entry = state->trapRequests.size();
            state->trapRequests.append(QStringLiteral("(connection without request)"));
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [state, socket, entry] {
                // Only a complete first line is recorded; the answer is then a 404 and the
                // connection is closed.
                if (!socket->canReadLine())
                    return;
                state->trapRequests[entry] = QString::fromLatin1(socket->readLine()).trimmed();
                socket->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                socket->disconnectFromHost();
            });
            // Sockets are deleted once disconnected.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // The URL carries the port that listen() chose.
    return QStringLiteral("http://127.0.0.1:%1").arg(state->trap->serverPort());
}

QStringList UiFixture::trapRequests() const { return state_->trapRequests; }

} // namespace morvane::uitest
