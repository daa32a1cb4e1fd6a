#include "study_store.h"

#include "audio_sweep.h"
#include "engine_status.h"

#include "private_files.h"

#include <QMetaObject>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace morvane {

namespace {

const char* const readOnlyMessage =
    "La bibliothèque est en lecture seule. Rouvrez l’application après avoir vérifié vos fichiers.";

QString idText(const std::optional<Uuid>& id)
{
    return id ? QString::fromStdString(id->text()) : QString();
}

// When this process started, a second early to allow for the rounding of the
// kernel's boot time; now when the process table cannot be read.
std::chrono::system_clock::time_point processStart()
{
    const auto now = std::chrono::system_clock::now();
    std::ifstream self("/proc/self/stat");
    std::string line;
    std::getline(self, line);
    const auto name = line.rfind(')');
    if (name == std::string::npos)
        return now;
    // After the command name: field 3 (state) onwards; field 22 is the start
    // in clock ticks since boot.
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 3; i < 22 && fields >> field;)
        ++i;
    unsigned long long ticks = 0;
    if (!(fields >> ticks))
        return now;
    std::ifstream stat("/proc/stat");
    long long bootSeconds = -1;
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            stat >> bootSeconds;
            break;
        }
        std::getline(stat, key);
    }
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (bootSeconds < 0 || perSecond <= 0)
        return now;
    const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(bootSeconds))
        + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double>(static_cast<double>(ticks) / static_cast<double>(perSecond)))
        - std::chrono::seconds(1);
    return std::min(start, now);
}

} // namespace

StudyStore::StudyStore(StudyServices services, StoreOptions options, QObject* parent)
    : QObject(parent), services_(std::move(services)), options_(std::move(options))
{
    background_.setThreadPriority(QThread::LowPriority);
    connect(this, &StudyStore::workspaceChanged, this, &StudyStore::canExportReportChanged);
    connect(this, &StudyStore::projectIDChanged, this, &StudyStore::canExportReportChanged);

    auto data = services_.locations->dataFolder();
    if (!data) {
        error_ = "La bibliothèque n’a pas pu être ouverte. Vos fichiers sont conservés. " + data.error().message;
        return;
    }
    root_ = *data / "Morvane Entretiens";
    auto library = StudyLibrary::create(root_);
    if (!library) {
        error_ = "La bibliothèque n’a pas pu être ouverte. Vos fichiers sont conservés. " + library.error().message;
        return;
    }
    auto loaded = library->load();
    if (!loaded) {
        error_ = "La bibliothèque n’a pas pu être ouverte. Vos fichiers sont conservés. " + loaded.error().message;
        return;
    }
    workspace_ = std::move(loaded.value());
    library_.emplace(std::move(library.value()));
    canWrite_ = true;
    // Copies left by an import that never completed (the previous run ended
    // in a crash or a power cut during the copy).
    removeUnreferencedAudio(library_->media(), workspace_, processStart());
    if (!workspace_.projects.empty()) {
        const auto& first = workspace_.projects.front();
        projectID_ = first.id;
        if (!first.interviews.empty())
            interviewID_ = first.interviews.front().id;
    }
}

StudyStore::~StudyStore()
{
    cancel();
    stopPlayback();
    // Background steps hold no reference to the store, but their results are
    // posted to it: let them end before it goes.
    background_.waitForDone();
}

void StudyStore::waitForBackgroundWork()
{
    background_.waitForDone();
}

// Published fields.

void StudyStore::setWorkspace(StudyWorkspace workspace)
{
    workspace_ = std::move(workspace);
    ++workspaceRevision_;
    emit workspaceChanged();
}


void StudyStore::setProjectID(std::optional<Uuid> id)
{
    if (projectID_ == id)
        return;
    projectID_ = id;
    emit projectIDChanged();
}

void StudyStore::setInterviewID(std::optional<Uuid> id)
{
    if (interviewID_ == id)
        return;
    interviewID_ = id;
    emit interviewIDChanged();
}

void StudyStore::setScreen(std::string screen)
{
    if (screen_ == screen)
        return;
    screen_ = std::move(screen);
    emit screenChanged();
}

void StudyStore::setError(std::optional<std::string> error)
{
    // A repeated message is shown again: always notify.
    error_ = std::move(error);
    emit errorChanged();
}

void StudyStore::setNotice(std::optional<std::string> notice)
{
    notice_ = std::move(notice);
    emit noticeChanged();
}

void StudyStore::setLanguage(std::string language)
{
    if (language_ == language)
        return;
    language_ = std::move(language);
    emit languageChanged();
}

void StudyStore::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void StudyStore::setProgress(std::string progress)
{
    if (progress_ == progress)
        return;
    progress_ = std::move(progress);
    emit progressChanged();
}

void StudyStore::setProgressFraction(std::optional<double> fraction)
{
    if (progressFraction_ == fraction)
        return;
    progressFraction_ = fraction;
    emit progressFractionChanged();
}

void StudyStore::setPlaying(bool playing)
{
    if (playing_ == playing)
        return;
    playing_ = playing;
    emit playingChanged();
}

void StudyStore::setPlayhead(double playhead)
{
    if (playhead_ == playhead)
        return;
    playhead_ = playhead;
    emit playheadChanged();
}

void StudyStore::setPlayingSegmentID(std::optional<Uuid> id)
{
    if (playingSegmentID_ == id)
        return;
    playingSegmentID_ = id;
    emit playingSegmentIDChanged();
}

void StudyStore::setFocusedSegmentID(std::optional<Uuid> id)
{
    if (focusedSegmentID_ == id)
        return;
    focusedSegmentID_ = id;
    emit focusedSegmentIDChanged();
}

QString StudyStore::projectIDText() const { return idText(projectID_); }
QString StudyStore::interviewIDText() const { return idText(interviewID_); }
QString StudyStore::playingSegmentIDText() const { return idText(playingSegmentID_); }
QString StudyStore::focusedSegmentIDText() const { return idText(focusedSegmentID_); }

void StudyStore::setErrorText(const QString& text)
{
    setError(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

void StudyStore::setNoticeText(const QString& text)
{
    setNotice(text.isEmpty() ? std::nullopt : std::optional<std::string>(text.toStdString()));
}

QVariant StudyStore::progressFractionValue() const
{
    return progressFraction_ ? QVariant(*progressFraction_) : QVariant();
}

// Derived values.

const StudyProject* StudyStore::project() const
{
    if (!projectID_)
        return nullptr;
    const auto found = std::find_if(workspace_.projects.begin(), workspace_.projects.end(),
                                    [&](const StudyProject& p) { return p.id == *projectID_; });
    return found == workspace_.projects.end() ? nullptr : &*found;
}

const StudyInterview* StudyStore::interview() const
{
    const auto* mission = project();
    if (!mission || !interviewID_)
        return nullptr;
    const auto found = std::find_if(mission->interviews.begin(), mission->interviews.end(),
                                    [&](const StudyInterview& i) { return i.id == *interviewID_; });
    return found == mission->interviews.end() ? nullptr : &*found;
}

std::pair<fs::path, fs::path> StudyStore::speechPaths() const
{
    const auto resources = services_.locations->resourceFolder().value_or(fs::current_path());
    return {resources / "engine" / "whisper-cli", resources / "models" / std::string(filename(LocalModel::turbo))};
}

std::pair<fs::path, fs::path> StudyStore::completionPaths() const
{
    const auto resources = services_.locations->resourceFolder().value_or(fs::current_path());
    return {resources / "rewriter" / "llama-completion",
            resources / "models" / std::string(LocalRewriter::modelFilename)};
}

bool StudyStore::engineAvailable() const
{
    const auto [engine, model] = speechPaths();
    std::error_code error;
    return isExecutableFile(engine) && fs::exists(model, error);
}

QString StudyStore::engineStatus() const
{
    return QString::fromStdString(
        morvane::engineStatus(services_.locations->resourceFolder().value_or(fs::current_path())));
}

bool StudyStore::canExportReport() const
{
    const auto* mission = project();
    return mission && verifiedCount(*mission) > 0;
}

// Selection.

void StudyStore::selectProject(const StudyProject& project)
{
    stopPlayback();
    setProjectID(project.id);
    setInterviewID(project.interviews.empty() ? std::nullopt : std::optional<Uuid>(project.interviews.front().id));
    setScreen("entretiens");
    setFocusedSegmentID(std::nullopt);
}

void StudyStore::selectInterview(const Uuid& id)
{
    stopPlayback();
    setInterviewID(id);
    setFocusedSegmentID(std::nullopt);
}

// The mutating pattern.

Status StudyStore::mutate(const WorkspaceEdit& edit)
{
    if (!canWrite_ || !library_)
        return StudyError::invalid(readOnlyMessage);
    auto copy = workspace_;
    if (auto status = edit(copy); !status)
        return status;
    if (auto status = library_->save(copy); !status)
        return status;
    setWorkspace(std::move(copy));
    return {};
}

Status StudyStore::changeInterview(const Uuid& projectID, const Uuid& interviewID, const InterviewEdit& edit)
{
    return mutate([&](StudyWorkspace& copy) -> Status {
        auto mission = std::find_if(copy.projects.begin(), copy.projects.end(),
                                    [&](const StudyProject& p) { return p.id == projectID; });
        if (mission == copy.projects.end())
            return StudyError::invalid("Cet entretien n’est plus disponible.");
        auto found = std::find_if(mission->interviews.begin(), mission->interviews.end(),
                                  [&](const StudyInterview& i) { return i.id == interviewID; });
        if (found == mission->interviews.end())
            return StudyError::invalid("Cet entretien n’est plus disponible.");
        return edit(*found);
    });
}

// Jobs.

Uuid StudyStore::startJob(std::string progress)
{
    const auto token = Uuid::random();
    job_ = token;
    setBusy(true);
    setProgress(std::move(progress));
    setProgressFraction(std::nullopt);
    return token;
}

void StudyStore::finish(const Uuid& token, std::optional<std::string> message)
{
    if (!holds(token))
        return;
    job_.reset();
    copyCancelled_.reset();
    engine_.reset();
    analyzer_.reset();
    setBusy(false);
    setProgress({});
    setProgressFraction(std::nullopt);
    if (message)
        setError(std::move(message));
}

void StudyStore::cancel()
{
    if (!busy_)
        return;
    job_.reset();
    if (copyCancelled_)
        copyCancelled_->store(true);
    if (engine_)
        engine_->cancel();
    if (analyzer_)
        analyzer_->cancel();
    copyCancelled_.reset();
    engine_.reset();
    analyzer_.reset();
    setBusy(false);
    setProgress({});
    setProgressFraction(std::nullopt);
    setNotice("Traitement arrêté. L’audio, les transcriptions et les constats enregistrés sont conservés.");
}

void StudyStore::inBackground(std::function<std::function<void()>()> work)
{
    background_.start([this, work = std::move(work)] {
        auto done = work();
        // The store outlives its background steps (its destructor waits for
        // them); the result is applied on the store's thread.
        QMetaObject::invokeMethod(this, std::move(done), Qt::QueuedConnection);
    });
}

void StudyStore::openLibraryFolder()
{
    if (root_.empty())
        return;
    if (!services_.folders->openFolder(root_))
        setError("Aucun gestionnaire de fichiers n’a pu ouvrir le dossier de la bibliothèque ; son emplacement est "
                 "indiqué dans les réglages.");
}

} // namespace morvane

