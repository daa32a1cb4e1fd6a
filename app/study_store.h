#pragma once

#include "local_engine.h"
#include "local_rewriter.h"
#include "local_study_analyzer.h"
#include "platform_services.h"
#include "study_library.h"
#include "study_records.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QVariant>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace morvane {

// Settings of the engines the jobs create; tests shorten their delays.
struct StoreOptions {
    EngineSettings engine;
    RewriterSettings rewriter;
    // The end markers of the findings analyses; empty: a fresh one per call.
    LocalStudyAnalyzer::MarkerSource analysisMarkers;
};

// The one observable object of the application: owns the workspace, the open
// library, the running job and the audio player, publishes everything the
// interface shows and offers every user operation. Lives on the main thread;
// every published field notifies on change.
class StudyStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectID READ projectIDText NOTIFY projectIDChanged)
    Q_PROPERTY(QString interviewID READ interviewIDText NOTIFY interviewIDChanged)
    Q_PROPERTY(QString screen READ screenText WRITE setScreenText NOTIFY screenChanged)
    Q_PROPERTY(QString error READ errorText WRITE setErrorText NOTIFY errorChanged)
    Q_PROPERTY(QString notice READ noticeText WRITE setNoticeText NOTIFY noticeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString progress READ progressText NOTIFY progressChanged)
    Q_PROPERTY(QVariant progressFraction READ progressFractionValue NOTIFY progressFractionChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(double playhead READ playhead NOTIFY playheadChanged)
    Q_PROPERTY(QString playingSegmentID READ playingSegmentIDText NOTIFY playingSegmentIDChanged)
    Q_PROPERTY(QString focusedSegmentID READ focusedSegmentIDText NOTIFY focusedSegmentIDChanged)
    Q_PROPERTY(QString language READ languageText WRITE setLanguageText NOTIFY languageChanged)
    Q_PROPERTY(quint64 workspaceRevision READ workspaceRevision NOTIFY workspaceChanged)
    Q_PROPERTY(QString root READ rootText CONSTANT)
    Q_PROPERTY(bool canWrite READ canWrite CONSTANT)
    Q_PROPERTY(bool engineAvailable READ engineAvailable CONSTANT)
    Q_PROPERTY(bool canExportReport READ canExportReport NOTIFY canExportReportChanged)

public:
    explicit StudyStore(StudyServices services, StoreOptions options = {}, QObject* parent = nullptr);
    ~StudyStore() override;

    // Published fields.
    const StudyWorkspace& workspace() const { return workspace_; }
    const std::optional<Uuid>& projectID() const { return projectID_; }
    const std::optional<Uuid>& interviewID() const { return interviewID_; }
    const std::string& screen() const { return screen_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<std::string>& notice() const { return notice_; }
    bool busy() const { return busy_; }
    const std::string& progress() const { return progress_; }
    std::optional<double> progressFraction() const { return progressFraction_; }
    bool playing() const { return playing_; }
    double playhead() const { return playhead_; }
    const std::optional<Uuid>& playingSegmentID() const { return playingSegmentID_; }
    const std::optional<Uuid>& focusedSegmentID() const { return focusedSegmentID_; }
    const std::string& language() const { return language_; }

    // What the interface may set: the tab, dismissing messages, the language.
    void setScreen(std::string screen);
    void setError(std::optional<std::string> error);
    void setNotice(std::optional<std::string> notice);
    void setLanguage(std::string language);

    // Plain fields the interface reads.
    const std::filesystem::path& root() const { return root_; }
    bool canWrite() const { return canWrite_; }
    const StudyLibrary* library() const { return library_ ? &*library_ : nullptr; }
    const std::optional<Uuid>& job() const { return job_; }
    AudioPlayer* player() const { return player_.get(); }

    // Derived values.
    const StudyProject* project() const;
    const StudyInterview* interview() const;
    bool engineAvailable() const;
    // The engine status line of the settings, read from the resources at
    // each call (engine_status.h).
    Q_INVOKABLE QString engineStatus() const;
    // A mission is selected and holds at least one validated finding.
    bool canExportReport() const;

    // Selection.
    void selectProject(const StudyProject& project);
    void selectInterview(const Uuid& id);

    // Missions and interviews.
    bool createProject(const std::string& title, const std::string& objective);
    bool updateProject(const std::string& title, const std::string& objective, const std::string& conclusion);
    Q_INVOKABLE void deleteProject();
    Q_INVOKABLE void importAudio();
    Q_INVOKABLE void addExample();
    // Removes the selected interview with its passages and findings, then
    // moves its audio copy to the Trash.
    Q_INVOKABLE void removeInterview();
    bool renameInterview(const std::string& title, const std::string& participant);

    // Jobs.
    Q_INVOKABLE void retryTranscription();
    Q_INVOKABLE void cancel();

    // Findings.
    Q_INVOKABLE void prepareFindings();
    std::optional<Uuid> addFinding(const Uuid& sourceID);
    bool saveFinding(const Uuid& id, const std::string& title, const std::string& observation,
                     const std::string& question, bool verified);
    void removeFinding(const Uuid& id);
    bool correctSegment(const Uuid& id, const std::string& text, const std::string& speaker);

    // Playback.
    void play(const std::optional<StudySegment>& segment);
    Q_INVOKABLE void pausePlayback();
    Q_INVOKABLE void stopPlayback();
    // The position slider: moves the loaded player to `seconds` (within its
    // duration) and drops the passage end; nothing happens before anything
    // was played.
    Q_INVOKABLE void seek(double seconds);

    // Report.
    Q_INVOKABLE void exportReport();
    Q_INVOKABLE void copyReport();

    // Shows the library folder in the file manager; says so in `error` when
    // nothing could open it.
    Q_INVOKABLE void openLibraryFolder();

    // The speech tool and model of the application's resources.
    std::pair<std::filesystem::path, std::filesystem::path> speechPaths() const;
    // The completion tool and model of the application's resources.
    std::pair<std::filesystem::path, std::filesystem::path> completionPaths() const;

    // Waits until no background step is left (tests, and shutting down).
    void waitForBackgroundWork();

    // QML-facing forms of the fields above.
    QString projectIDText() const;
    QString interviewIDText() const;
    QString screenText() const { return QString::fromStdString(screen_); }
    void setScreenText(const QString& screen) { setScreen(screen.toStdString()); }
    QString errorText() const { return error_ ? QString::fromStdString(*error_) : QString(); }
    void setErrorText(const QString& text);
    QString noticeText() const { return notice_ ? QString::fromStdString(*notice_) : QString(); }
    void setNoticeText(const QString& text);
    QString progressText() const { return QString::fromStdString(progress_); }
    QVariant progressFractionValue() const;
    QString playingSegmentIDText() const;
    QString focusedSegmentIDText() const;
    QString languageText() const { return QString::fromStdString(language_); }
    void setLanguageText(const QString& language) { setLanguage(language.toStdString()); }
    quint64 workspaceRevision() const { return workspaceRevision_; }
    QString rootText() const { return QString::fromStdString(root_.string()); }

signals:
    void workspaceChanged();
    void projectIDChanged();
    void interviewIDChanged();
    void screenChanged();
    void errorChanged();
    void noticeChanged();
    void busyChanged();
    void progressChanged();
    void progressFractionChanged();
    void playingChanged();
    void playheadChanged();
    void playingSegmentIDChanged();
    void focusedSegmentIDChanged();
    void languageChanged();
    void canExportReportChanged();

private:
    using InterviewEdit = std::function<Status(StudyInterview&)>;
    using WorkspaceEdit = std::function<Status(StudyWorkspace&)>;

    // Setters of the published fields: each notifies only on a real change.
    void setWorkspace(StudyWorkspace workspace);
    void setProjectID(std::optional<Uuid> id);
    void setInterviewID(std::optional<Uuid> id);
    void setBusy(bool busy);
    void setProgress(std::string progress);
    void setProgressFraction(std::optional<double> fraction);
    void setPlaying(bool playing);
    void setPlayhead(double playhead);
    void setPlayingSegmentID(std::optional<Uuid> id);
    void setFocusedSegmentID(std::optional<Uuid> id);

    // The mutating pattern: read-only check, edit a copy, save, then publish.
    Status mutate(const WorkspaceEdit& edit);
    // The same for one interview of one mission.
    Status changeInterview(const Uuid& projectID, const Uuid& interviewID, const InterviewEdit& edit);

    // Job bookkeeping.
    Uuid startJob(std::string progress);
    bool holds(const Uuid& token) const { return job_ && *job_ == token; }
    void finish(const Uuid& token, std::optional<std::string> message);
    // Runs `work` on a background thread; the closure it returns then runs on
    // the main thread.
    void inBackground(std::function<std::function<void()>()> work);

    // `sourceName` names the recording in the messages about it.
    void transcribe(const Uuid& projectID, const Uuid& interviewID, const std::string& audioFilename,
                    const std::string& sourceName, const Uuid& token);
    // `skipped` tells which passages were left out of the run (empty: none).
    void prepareBatch(const Uuid& token, const Uuid& projectID, const Uuid& interviewID, const std::string& objective,
                      const std::string& skipped,
                      std::shared_ptr<const std::vector<std::vector<StudySegment>>> batches, std::size_t index);
    void startImport(const std::filesystem::path& chosen);
    void removeAudioCopy(const std::string& name);
    // Moves the audio copies of removed interviews to the Trash; a copy
    // already gone is no failure. Returns how many could not be moved.
    int trashAudioCopies(const std::vector<StudyInterview>& interviews);
    void onPlaybackTick();

    StudyServices services_;
    StoreOptions options_;

    StudyWorkspace workspace_;
    quint64 workspaceRevision_ = 0;
    std::optional<Uuid> projectID_;
    std::optional<Uuid> interviewID_;
    std::string screen_ = "entretiens";
    std::optional<std::string> error_;
    std::optional<std::string> notice_;
    bool busy_ = false;
    std::string progress_;
    std::optional<double> progressFraction_;
    bool playing_ = false;
    double playhead_ = 0;
    std::optional<Uuid> playingSegmentID_;
    std::optional<Uuid> focusedSegmentID_;
    std::string language_ = "fr";

    std::filesystem::path root_;
    std::optional<StudyLibrary> library_;
    bool canWrite_ = false;
    std::shared_ptr<LocalEngine> engine_;
    std::shared_ptr<LocalStudyAnalyzer> analyzer_;
    std::optional<Uuid> job_;
    // Stops the audio copy of the running import.
    std::shared_ptr<std::atomic<bool>> copyCancelled_;
    std::unique_ptr<AudioPlayer> player_;
    std::optional<Uuid> audioInterviewID_;
    std::optional<double> endPlayback_;
    std::unique_ptr<RepeatingTimer> playbackTimer_;

    QThreadPool background_;
};

} // namespace morvane
