#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqml.h>

#include <vector>

namespace morvane {

// One mission as the sidebar shows it.
struct MissionRow {
    QString id;
    QString title;
    // "Exemple fictif", "0 entretiens", "1 entretien" …
    QString subtitle;
    // The selected mission.
    bool current = false;

    bool operator==(const MissionRow&) const = default;
};

// The missions of the sidebar, one row each. Roles: missionId, title,
// subtitle, current.
//
// New rows are applied as changes in place: a renamed or newly selected
// mission changes its row, a created mission inserts one, a removed mission
// removes one. A list showing the model therefore keeps its scroll position;
// only a new order of the same missions resets it.
class MissionListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The missions come from the view.")

public:
    enum Role {
        MissionIdRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
        CurrentRole,
    };

    explicit MissionListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setRows(const std::vector<MissionRow>& rows);
    const std::vector<MissionRow>& rows() const { return rows_; }

private:
    std::vector<MissionRow> rows_;
};

} // namespace morvane
