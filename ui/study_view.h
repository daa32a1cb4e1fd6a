#pragma once

#include "mission_list_model.h"
#include "segment_list_model.h"
#include "study_store.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqml.h>

namespace morvane {

// What the window shows, read from the store and shaped for QML: texts ready
// to display, lists of plain maps, the passages as a list model. QML binds to
// these properties and acts through the methods, which forward to the store;
// nothing here edits a record.
//
// The lists are built once per change of the store's workspace, selection,
// tab or job (`contentChanged`); the player's position and the focused
// passage notify apart (`playbackChanged`), so that the 0.12 s ticks of
// playback rebuild nothing.
class StudyView : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(morvane::StudyStore* store READ store WRITE setStore NOTIFY storeChanged)

    // The library can be written, and no job runs.
    Q_PROPERTY(bool writable READ writable NOTIFY contentChanged)
    Q_PROPERTY(bool writableAndIdle READ writableAndIdle NOTIFY contentChanged)

    // Sidebar: one map per mission, in the workspace's order:
    // { id, title, subtitle ("Exemple fictif", "0 entretiens", "1 entretien" …), current (bool) }.
    Q_PROPERTY(QVariantList missions READ missions NOTIFY contentChanged)
    // The same rows as a list model that changes in place (roles in
    // mission_list_model.h), for the sidebar's list.
    Q_PROPERTY(morvane::MissionListModel* missionList READ missionList CONSTANT)

    // The current mission.
    Q_PROPERTY(bool hasMission READ hasMission NOTIFY contentChanged)
    Q_PROPERTY(QString missionTitle READ missionTitle NOTIFY contentChanged)
    Q_PROPERTY(QString missionObjective READ missionObjective NOTIFY contentChanged)
    Q_PROPERTY(QString missionConclusion READ missionConclusion NOTIFY contentChanged)
    Q_PROPERTY(bool missionIsExample READ missionIsExample NOTIFY contentChanged)
    Q_PROPERTY(int interviewCount READ interviewCount NOTIFY contentChanged)
    Q_PROPERTY(int verifiedCount READ verifiedCount NOTIFY contentChanged)
    Q_PROPERTY(int draftCount READ draftCount NOTIFY contentChanged)
    // One map per interview of the mission: { id, title, current (bool) }.
    Q_PROPERTY(QVariantList interviews READ interviews NOTIFY contentChanged)

    // Which body the main column shows: "welcome", "mission" (empty mission),
    // "interview" or "report".
    Q_PROPERTY(QString body READ body NOTIFY contentChanged)

    // The current interview.
    Q_PROPERTY(bool hasInterview READ hasInterview NOTIFY contentChanged)
    Q_PROPERTY(QString interviewTitle READ interviewTitle NOTIFY contentChanged)
    Q_PROPERTY(QString interviewParticipant READ interviewParticipant NOTIFY contentChanged)
    Q_PROPERTY(double duration READ duration NOTIFY contentChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY contentChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY contentChanged)
    Q_PROPERTY(QString note READ note NOTIFY contentChanged)
    Q_PROPERTY(int segmentCount READ segmentCount NOTIFY contentChanged)
    // The passages, one row each (roles in segment_list_model.h).
    Q_PROPERTY(morvane::SegmentListModel* segments READ segments CONSTANT)
    // The row of the focused passage, or -1.
    Q_PROPERTY(int focusedRow READ focusedRow NOTIFY playbackChanged)
    // "Préparer les constats", "Continuer la préparation" or "Passages parcourus".
    Q_PROPERTY(QString preparationLabel READ preparationLabel NOTIFY contentChanged)
    // Not busy, and some passage not yet examined.
    Q_PROPERTY(bool preparationEnabled READ preparationEnabled NOTIFY contentChanged)
    // One map per finding of the interview, in stored order:
    // { id, title, observation, question, verified, assisted,
    //   sources: [ { id, text, start, timeText, speaker } … ] }.
    Q_PROPERTY(QVariantList findings READ findings NOTIFY contentChanged)

    // Player bar.
    Q_PROPERTY(QString playheadText READ playheadText NOTIFY playbackChanged)
    // The slider's range (the duration, or 1 s when it is at most 1 s) and
    // displayed value (the playhead, at most the range).
    Q_PROPERTY(double sliderMaximum READ sliderMaximum NOTIFY contentChanged)
    Q_PROPERTY(double sliderValue READ sliderValue NOTIFY playbackChanged)

    // Report screen.
    // "N constat(s) validé(s) · M brouillon(s) exclu(s)".
    Q_PROPERTY(QString reportSummary READ reportSummary NOTIFY contentChanged)
    // "01 / 07".
    Q_PROPERTY(QString reportCounter READ reportCounter NOTIFY contentChanged)
    // One map per validated finding, interview by interview:
    // { heading ("TITRE · Participant"), title, observation, question,
    //   quotes: [ "« text » — 00:12 · Speaker" … ] }.
    Q_PROPERTY(QVariantList reportBlocks READ reportBlocks NOTIFY contentChanged)

public:
    explicit StudyView(QObject* parent = nullptr);

    StudyStore* store() const { return store_; }
    void setStore(StudyStore* store);

    bool writable() const;
    bool writableAndIdle() const;
    QVariantList missions() const;
    MissionListModel* missionList() { return &missionList_; }
    bool hasMission() const;
    QString missionTitle() const;
    QString missionObjective() const;
    QString missionConclusion() const;
    bool missionIsExample() const;
    int interviewCount() const;
    int verifiedCount() const;
    int draftCount() const;
    QVariantList interviews() const;
    QString body() const;
    bool hasInterview() const;
    QString interviewTitle() const;
    QString interviewParticipant() const;
    double duration() const;
    QString durationText() const;
    QString transcript() const;
    QString note() const;
    int segmentCount() const;
    SegmentListModel* segments() { return &segments_; }
    int focusedRow() const;
    QString preparationLabel() const;
    bool preparationEnabled() const;
    QVariantList findings() const;
    QString playheadText() const;
    double sliderMaximum() const;
    double sliderValue() const;
    QString reportSummary() const;
    QString reportCounter() const;
    QVariantList reportBlocks() const;

    // Selection.
    Q_INVOKABLE void selectProject(const QString& id);
    Q_INVOKABLE void selectInterview(const QString& id);

    // Edits; each returns whether the store saved it (on failure the store's
    // `error` holds the message).
    Q_INVOKABLE bool createProject(const QString& title, const QString& objective);
    Q_INVOKABLE bool updateProject(const QString& title, const QString& objective, const QString& conclusion);
    Q_INVOKABLE bool renameInterview(const QString& title, const QString& participant);
    Q_INVOKABLE bool correctSegment(const QString& id, const QString& text, const QString& speaker);
    Q_INVOKABLE bool saveFinding(const QString& id, const QString& title, const QString& observation,
                                 const QString& question, bool verified);
    Q_INVOKABLE void removeFinding(const QString& id);
    // The new finding's id, or an empty text.
    Q_INVOKABLE QString addFinding(const QString& sourceID);

    // Playback: a passage of the current interview by id, or the whole
    // interview with an empty id.
    Q_INVOKABLE void play(const QString& segmentID);
    Q_INVOKABLE void seek(double seconds);

    // Records of the current interview as maps, for the sheets: a passage
    // { id, start, timeText, text, originalText, speaker } and a finding (as in
    // `findings`); an empty map when it is not there.
    Q_INVOKABLE QVariantMap segment(const QString& id) const;
    Q_INVOKABLE QVariantMap finding(const QString& id) const;

    // Text measures the sheets' save buttons use, counted as the records'
    // validation counts them.
    Q_INVOKABLE int characterCount(const QString& text) const;
    Q_INVOKABLE int byteCount(const QString& text) const;
    Q_INVOKABLE bool isBlank(const QString& text) const;
    // "mm:ss", as the report writes times.
    Q_INVOKABLE QString time(double seconds) const;

signals:
    void storeChanged();
    void contentChanged();
    void playbackChanged();

private:
    void refresh();

    // Cleared when the store is destroyed.
    StudyStore* store_ = nullptr;
    SegmentListModel segments_;
    MissionListModel missionList_;
    QVariantList missions_;
    QVariantList interviews_;
    QVariantList findings_;
    QVariantList reportBlocks_;
    QList<QMetaObject::Connection> connections_;
};

} // namespace morvane
