#pragma once

// What the QML tests of the window see as `fixture`: a real store on a
// private data folder with fake platform services (dialogs, trash,
// clipboard, folder opener, a player on a fake clock), libraries seeded with
// missions, interviews and findings, and jobs that wait until released.

#include "study_records.h"
#include "study_store.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <filesystem>
#include <memory>
#include <optional>

namespace morvane::uitest {

struct FixtureState;

class UiFixture : public QObject {
    Q_OBJECT
    // The running store; replaced by `start` (and removed by `reset`).
    Q_PROPERTY(morvane::StudyStore* store READ store NOTIFY storeChanged)
    // Where the screenshots go (a folder of the build tree, created).
    Q_PROPERTY(QString screenshotFolder READ screenshotFolder CONSTANT)
    // What the fakes saw.
    Q_PROPERTY(QString clipboardText READ clipboardText)
    Q_PROPERTY(QStringList openedFolders READ openedFolders)
    // Names of the files in the fake Trash, and in the library's Audio folder.
    Q_PROPERTY(QStringList trashedFiles READ trashedFiles)
    Q_PROPERTY(QStringList audioFiles READ audioFiles)
    Q_PROPERTY(int openDialogs READ openDialogs)
    Q_PROPERTY(int saveDialogs READ saveDialogs)

public:
    explicit UiFixture(QObject* parent = nullptr);
    ~UiFixture() override;

    StudyStore* store() const;
    QString screenshotFolder() const;
    QString clipboardText() const;
    QStringList openedFolders() const;
    QStringList trashedFiles() const;
    QStringList audioFiles() const;
    int openDialogs() const;
    int saveDialogs() const;

    // A fresh, empty data folder and no store. Call first in every test.
    Q_INVOKABLE void reset();

    // Seeds the library before `start` (each call rewrites the library file).
    // A mission, returning its id.
    Q_INVOKABLE QString addMission(const QString& title, const QString& objective, bool example = false);
    // An interview of `passages` passages spread over `seconds` of audio
    // (passage n reads "Passage n : …"; every other passage has the speaker
    // "Participante", the others none), with an audio copy the fake player
    // can open. `passages` = 0 gives an interview not yet transcribed.
    Q_INVOKABLE QString addInterview(const QString& missionID, const QString& title, const QString& participant,
                                     int passages, double seconds);
    // A finding citing the passages at the given rows of the interview.
    Q_INVOKABLE QString addFinding(const QString& missionID, const QString& interviewID, const QString& title,
                                   const QString& observation, const QString& question, bool verified,
                                   bool assisted, const QVariantList& sourceRows);
    // Marks the first `count` passages of the interview as examined.
    Q_INVOKABLE void markExamined(const QString& missionID, const QString& interviewID, int count);
    // Sets the interview's transcript and note (a transcription without passages).
    Q_INVOKABLE void setTranscript(const QString& missionID, const QString& interviewID, const QString& transcript,
                                   const QString& note);
    // Sets the text (also its recognised text) and the speaker of the passage
    // at `row`.
    Q_INVOKABLE void setPassage(const QString& missionID, const QString& interviewID, int row, const QString& text,
                                const QString& speaker);
    // Sets the mission's overall reading.
    Q_INVOKABLE void setConclusion(const QString& missionID, const QString& conclusion);
    // Puts the speech tool and its model in the resources (the store finds
    // its engine from now on).
    Q_INVOKABLE void installSpeechEngine();
    // The folder opener of the running store finds nothing to open folders
    // with, as on a computer without a file manager.
    Q_INVOKABLE void refuseToOpenFolders();
    // Makes the library file unreadable, so that the store starts read-only.
    Q_INVOKABLE void breakLibrary();

    // Creates the store on the seeded library (replacing a running one).
    Q_INVOKABLE void start();

    // Jobs that wait. A transcription of the current interview (busy, no
    // fraction) whose speech tool waits until `release`; or a findings
    // preparation of the current interview whose first batch is answered and
    // saved (busy, with a fraction above 0) and whose second batch waits until
    // `release` — the interview needs more than one batch of passages (more
    // than 10 000 bytes: about 150 passages of the seeded kind). Both return
    // whether the store is busy.
    Q_INVOKABLE bool startWaitingTranscription();
    Q_INVOKABLE bool startWaitingPreparation();
    // Lets a waiting tool answer and runs the event loop until the job ends.
    Q_INVOKABLE bool release();

    // The next path the open or save dialog returns (empty: cancelled).
    Q_INVOKABLE void answerOpenDialog(const QString& path);
    Q_INVOKABLE void answerSaveDialog(const QString& path);
    // A short WAV recording in the test's files, for the open dialog.
    Q_INVOKABLE QString recording(double seconds);

    // Advances the fake clock of the player by one timer interval (0.12 s)
    // and fires the playback timer; false when no timer runs.
    Q_INVOKABLE bool tick();

    // Runs the event loop until the store's background work is delivered.
    Q_INVOKABLE void settle();

    // The text of a file (exports), or an empty text.
    Q_INVOKABLE QString readFile(const QString& path) const;
    // The library file the store writes.
    Q_INVOKABLE QString libraryFile() const;

    // A trap on 127.0.0.1 that records every connection made to it, with the
    // first line of its request once it arrives, and answers 404. Returns
    // its address ("http://127.0.0.1:port"); `reset` closes it.
    Q_INVOKABLE QString openTrap();
    Q_INVOKABLE QStringList trapRequests() const;

signals:
    void storeChanged();

private:
    std::unique_ptr<FixtureState> state_;
};

} // namespace morvane::uitest
