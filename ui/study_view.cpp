#include "study_view.h"

#include "study_formatting.h"
#include "unicode_text.h"

#include <algorithm>
#include <cstdio>

namespace morvane {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }
QString qt(const Uuid& id) { return QString::fromStdString(id.text()); }
std::string plain(const QString& text) { return text.toStdString(); }
std::optional<Uuid> identifier(const QString& text) { return Uuid::parse(plain(text)); }

QVariantMap segmentMap(const StudySegment& segment)
{
    return {{QStringLiteral("id"), qt(segment.id)},
            {QStringLiteral("start"), segment.start},
            {QStringLiteral("timeText"), qt(StudyFormatting::time(segment.start))},
            {QStringLiteral("text"), qt(segment.text)},
            {QStringLiteral("originalText"), qt(segment.originalText)},
            {QStringLiteral("speaker"), qt(segment.speaker)}};
}

QVariantMap findingMap(const StudyInterview& interview, const StudyFinding& finding)
{
    QVariantList cited;
    for (const auto& source : sources(interview, finding))
        cited.append(segmentMap(source));
    return {{QStringLiteral("id"), qt(finding.id)},
            {QStringLiteral("title"), qt(finding.title)},
            {QStringLiteral("observation"), qt(finding.observation)},
            {QStringLiteral("question"), qt(finding.question)},
            {QStringLiteral("verified"), finding.verified},
            {QStringLiteral("assisted"), finding.assisted},
            {QStringLiteral("sources"), cited}};
}

// "« text » — 00:12 · Speaker", as the report quotes a passage.
QString quotation(const StudySegment& segment)
{
    QString line = QStringLiteral("« ") + qt(segment.text) + QStringLiteral(" » — ") + qt(StudyFormatting::time(segment.start));
    if (!segment.speaker.empty())
        line += QStringLiteral(" · ") + qt(segment.speaker);
    return line;
}

} // namespace

StudyView::StudyView(QObject* parent) : QObject(parent) {}

void StudyView::setStore(StudyStore* store)
{
    if (store_ == store)
        return;
    for (const auto& connection : connections_)
        disconnect(connection);
    connections_.clear();
    store_ = store;
    if (store_) {
        for (const auto signal : {&StudyStore::workspaceChanged, &StudyStore::projectIDChanged,
                                  &StudyStore::interviewIDChanged, &StudyStore::screenChanged,
                                  &StudyStore::busyChanged})
            connections_.append(connect(store_, signal, this, &StudyView::refresh));
        for (const auto signal :
             {&StudyStore::playheadChanged, &StudyStore::focusedSegmentIDChanged, &StudyStore::playingChanged})
            connections_.append(connect(store_, signal, this, &StudyView::playbackChanged));
        connections_.append(connect(store_, &QObject::destroyed, this, [this] { setStore(nullptr); }));
    }
    emit storeChanged();
    refresh();
}

void StudyView::refresh()
{
    const StudyProject* project = store_ ? store_->project() : nullptr;
    const StudyInterview* interview = store_ ? store_->interview() : nullptr;

    missions_.clear();
    std::vector<MissionRow> missionRows;
    if (store_) {
        for (const auto& mission : store_->workspace().projects) {
            const auto count = mission.interviews.size();
            const QString subtitle = mission.isExample ? QStringLiteral("Exemple fictif")
                                                       : QString::number(count) + QStringLiteral(" entretien")
                                                             + (count == 1 ? QString() : QStringLiteral("s"));
            missionRows.push_back({qt(mission.id), qt(mission.title), subtitle, project && project->id == mission.id});
            const auto& row = missionRows.back();
            missions_.append(QVariantMap{{QStringLiteral("id"), row.id},
                                         {QStringLiteral("title"), row.title},
                                         {QStringLiteral("subtitle"), row.subtitle},
                                         {QStringLiteral("current"), row.current}});
        }
    }
    missionList_.setRows(missionRows);

    interviews_.clear();
    reportBlocks_.clear();
    if (project) {
        for (const auto& each : project->interviews) {
            interviews_.append(QVariantMap{{QStringLiteral("id"), qt(each.id)},
                                           {QStringLiteral("title"), qt(each.title)},
                                           {QStringLiteral("current"), interview && interview->id == each.id}});
            const QString heading = qt(each.title).toUpper() + QStringLiteral(" · ") + qt(each.participant);
            for (const auto& finding : verifiedFindings(each)) {
                QVariantList quotes;
                for (const auto& source : sources(each, finding))
                    quotes.append(quotation(source));
                reportBlocks_.append(QVariantMap{{QStringLiteral("heading"), heading},
                                                 {QStringLiteral("title"), qt(finding.title)},
                                                 {QStringLiteral("observation"), qt(finding.observation)},
                                                 {QStringLiteral("question"), qt(finding.question)},
                                                 {QStringLiteral("quotes"), quotes}});
            }
        }
    }

    findings_.clear();
    if (interview) {
        for (const auto& finding : interview->findings)
            findings_.append(findingMap(*interview, finding));
        segments_.setSegments(interview->segments);
    } else {
        segments_.setSegments({});
    }

    emit contentChanged();
    emit playbackChanged();
}

bool StudyView::writable() const { return store_ && store_->library() && store_->canWrite(); }

bool StudyView::writableAndIdle() const { return writable() && !store_->busy(); }

QVariantList StudyView::missions() const { return missions_; }

bool StudyView::hasMission() const { return store_ && store_->project(); }

QString StudyView::missionTitle() const { return hasMission() ? qt(store_->project()->title) : QString(); }

QString StudyView::missionObjective() const { return hasMission() ? qt(store_->project()->objective) : QString(); }

QString StudyView::missionConclusion() const { return hasMission() ? qt(store_->project()->conclusion) : QString(); }

bool StudyView::missionIsExample() const { return hasMission() && store_->project()->isExample; }

int StudyView::interviewCount() const
{
    return hasMission() ? static_cast<int>(store_->project()->interviews.size()) : 0;
}

int StudyView::verifiedCount() const
{
    return hasMission() ? static_cast<int>(morvane::verifiedCount(*store_->project())) : 0;
}

int StudyView::draftCount() const
{
    return hasMission() ? static_cast<int>(morvane::draftCount(*store_->project())) : 0;
}

QVariantList StudyView::interviews() const { return interviews_; }

QString StudyView::body() const
{
    if (!hasMission())
        return QStringLiteral("welcome");
    if (store_->screen() == "restitution")
        return QStringLiteral("report");
    return hasInterview() ? QStringLiteral("interview") : QStringLiteral("mission");
}

bool StudyView::hasInterview() const { return store_ && store_->interview(); }

QString StudyView::interviewTitle() const { return hasInterview() ? qt(store_->interview()->title) : QString(); }

QString StudyView::interviewParticipant() const
{
    return hasInterview() ? qt(store_->interview()->participant) : QString();
}

double StudyView::duration() const { return hasInterview() ? store_->interview()->duration : 0; }

QString StudyView::durationText() const { return qt(StudyFormatting::time(duration())); }

QString StudyView::transcript() const { return hasInterview() ? qt(store_->interview()->transcript) : QString(); }

QString StudyView::note() const { return hasInterview() ? qt(store_->interview()->note) : QString(); }

int StudyView::segmentCount() const
{
    return hasInterview() ? static_cast<int>(store_->interview()->segments.size()) : 0;
}

int StudyView::focusedRow() const
{
    if (!store_ || !store_->focusedSegmentID())
        return -1;
    return segments_.rowOf(*store_->focusedSegmentID());
}

QString StudyView::preparationLabel() const
{
    const auto examined = hasInterview() ? store_->interview()->analyzedSegmentIDs.size() : 0;
    if (examined == 0)
        return QStringLiteral("Préparer les constats");
    if (examined < static_cast<std::size_t>(segmentCount()))
        return QStringLiteral("Continuer la préparation");
    return QStringLiteral("Passages parcourus");
}

bool StudyView::preparationEnabled() const
{
    return hasInterview() && !store_->busy()
           && store_->interview()->analyzedSegmentIDs.size() < static_cast<std::size_t>(segmentCount());
}

QVariantList StudyView::findings() const { return findings_; }

QString StudyView::playheadText() const { return qt(StudyFormatting::time(store_ ? store_->playhead() : 0)); }

double StudyView::sliderMaximum() const
{
    const double seconds = duration();
    return seconds <= 1 ? 1 : seconds;
}

double StudyView::sliderValue() const { return std::min(store_ ? store_->playhead() : 0.0, sliderMaximum()); }

QString StudyView::reportSummary() const
{
    return QString::number(verifiedCount()) + QStringLiteral(" constat(s) validé(s) · ")
           + QString::number(draftCount()) + QStringLiteral(" brouillon(s) exclu(s)");
}

QString StudyView::reportCounter() const
{
    return QStringLiteral("01 / ") + QStringLiteral("%1").arg(verifiedCount(), 2, 10, QLatin1Char('0'));
}

QVariantList StudyView::reportBlocks() const { return reportBlocks_; }

void StudyView::selectProject(const QString& id)
{
    const auto wanted = identifier(id);
    if (!store_ || !wanted)
        return;
    for (const auto& project : store_->workspace().projects) {
        if (project.id == *wanted) {
            const StudyProject chosen = project; // the store replaces its workspace meanwhile
            store_->selectProject(chosen);
            return;
        }
    }
}

void StudyView::selectInterview(const QString& id)
{
    if (const auto wanted = identifier(id); store_ && wanted)
        store_->selectInterview(*wanted);
}

bool StudyView::createProject(const QString& title, const QString& objective)
{
    return store_ && store_->createProject(plain(title), plain(objective));
}

bool StudyView::updateProject(const QString& title, const QString& objective, const QString& conclusion)
{
    return store_ && store_->updateProject(plain(title), plain(objective), plain(conclusion));
}

bool StudyView::renameInterview(const QString& title, const QString& participant)
{
    return store_ && store_->renameInterview(plain(title), plain(participant));
}

bool StudyView::correctSegment(const QString& id, const QString& text, const QString& speaker)
{
    const auto wanted = identifier(id);
    if (!store_ || !wanted)
        return false;
    return store_->correctSegment(*wanted, plain(text), plain(speaker));
}

bool StudyView::saveFinding(const QString& id, const QString& title, const QString& observation,
                            const QString& question, bool verified)
{
    const auto wanted = identifier(id);
    if (!store_ || !wanted)
        return false;
    return store_->saveFinding(*wanted, plain(title), plain(observation), plain(question), verified);
}

void StudyView::removeFinding(const QString& id)
{
    if (const auto wanted = identifier(id); store_ && wanted)
        store_->removeFinding(*wanted);
}

QString StudyView::addFinding(const QString& sourceID)
{
    const auto wanted = identifier(sourceID);
    if (!store_ || !wanted)
        return {};
    const auto created = store_->addFinding(*wanted);
    return created ? qt(*created) : QString();
}

void StudyView::play(const QString& segmentID)
{
    if (!store_)
        return;
    if (segmentID.isEmpty()) {
        store_->play(std::nullopt);
        return;
    }
    const auto* interview = store_->interview();
    const auto wanted = identifier(segmentID);
    if (!interview || !wanted)
        return;
    for (const auto& segment : interview->segments) {
        if (segment.id == *wanted) {
            // A copy: playing may run the event loop while the player loads,
            // and the workspace may be replaced meanwhile.
            const std::optional<StudySegment> chosen = segment;
            store_->play(chosen);
            return;
        }
    }
}

void StudyView::seek(double seconds)
{
    if (store_)
        store_->seek(seconds);
}

QVariantMap StudyView::segment(const QString& id) const
{
    const auto wanted = identifier(id);
    if (!hasInterview() || !wanted)
        return {};
    for (const auto& each : store_->interview()->segments) {
        if (each.id == *wanted)
            return segmentMap(each);
    }
    return {};
}

QVariantMap StudyView::finding(const QString& id) const
{
    const auto wanted = identifier(id);
    if (!hasInterview() || !wanted)
        return {};
    const auto& interview = *store_->interview();
    for (const auto& each : interview.findings) {
        if (each.id == *wanted)
            return findingMap(interview, each);
    }
    return {};
}

int StudyView::characterCount(const QString& text) const
{
    return static_cast<int>(graphemeCount(plain(text)));
}

int StudyView::byteCount(const QString& text) const { return static_cast<int>(text.toUtf8().size()); }

bool StudyView::isBlank(const QString& text) const { return morvane::isBlank(plain(text)); }

QString StudyView::time(double seconds) const { return qt(StudyFormatting::time(seconds)); }

} // namespace morvane
