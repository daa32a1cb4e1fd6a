/*
 * Exposes study segments to QML as list rows, converting ids, times and texts to Qt values on each
 * data call. setSegments keeps views steady: when the ids match row for row, it signals only the
 * rows that differ. Otherwise it resets the whole model. rowOf maps a segment id back to its row.
 */
#include "segment_list_model.h"

#include "study_formatting.h"

namespace morvane {

SegmentListModel::SegmentListModel(QObject* parent) : QAbstractListModel(parent) {}

int SegmentListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(segments_.size());
}

QVariant SegmentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= segments_.size())
        return {};
    const auto& segment = segments_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case SegmentIdRole:
        return QString::fromStdString(segment.id.text());
    case StartRole:
        return segment.start;
    case TimeTextRole:
        // The time text is formatted from start on every request, not stored.
        return QString::fromStdString(StudyFormatting::time(segment.start));
    case TextRole:
        return QString::fromStdString(segment.text);
    case OriginalTextRole:
        return QString::fromStdString(segment.originalText);
    case SpeakerRole:
        return QString::fromStdString(segment.speaker);
    case CorrectedRole:
        // Derived rather than stored, so an edit reverted to the original text clears the flag.
        return segment.text != segment.originalText;
    default:
        return {};
    }
}

QHash<int, QByteArray> SegmentListModel::roleNames() const
{
    return {{SegmentIdRole, "segmentId"},       {StartRole, "start"},     {TimeTextRole, "timeText"},
            {TextRole, "text"},                 {OriginalTextRole, "originalText"},
            {SpeakerRole, "speaker"},           {CorrectedRole, "corrected"}};
}

void SegmentListModel::setSegments(const std::vector<StudySegment>& segments)
{
    // Ids must match position by position; [a,b,c] against [a,c,b] or [a,b] fails and resets.
    const bool samePassages = segments.size() == segments_.size()
                              && std::equal(segments.begin(), segments.end(), segments_.begin(),
                                            [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!samePassages) {
        beginResetModel();
        segments_ = segments;
        endResetModel();
        return;
    }
    for (std::size_t row = 0; row < segments.size(); ++row) {
        // Compares whole segments, so a change in any field signals its row for all roles.
        if (segments[row] == segments_[row])
            continue;
        segments_[row] = segments[row];
        const auto changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed);
    }
}

int SegmentListModel::rowOf(const Uuid& id) const
{
    for (std::size_t row = 0; row < segments_.size(); ++row) {
        if (segments_[row].id == id)
            return static_cast<int>(row);
    }
    // -1 when no segment has this id; check before using it as a row.
    return -1;
}

} // namespace morvane
