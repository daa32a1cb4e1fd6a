#pragma once

#include "study_records.h"

#include <QAbstractListModel>
#include <QtQml/qqml.h>

#include <vector>

namespace morvane {

// The passages of the current interview, one row each, for a list view that
// creates delegates only for the visible rows. Roles: segmentId, start,
// timeText ("mm:ss"), text, originalText, speaker, corrected (text differs
// from the recognised text).
class SegmentListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The passages come from the view.")

public:
    enum Role {
        SegmentIdRole = Qt::UserRole + 1,
        StartRole,
        TimeTextRole,
        TextRole,
        OriginalTextRole,
        SpeakerRole,
        CorrectedRole,
    };

    explicit SegmentListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Replaces the rows. The same passages in the same order (a correction)
    // update the rows that changed in place, so a list keeps its position;
    // anything else resets the model.
    void setSegments(const std::vector<StudySegment>& segments);

    // The row of the passage, or -1.
    int rowOf(const Uuid& id) const;

private:
    std::vector<StudySegment> segments_;
};

} // namespace morvane
