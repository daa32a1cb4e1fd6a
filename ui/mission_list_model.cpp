#include "mission_list_model.h"

#include <QSet>

#include <algorithm>

namespace morvane {

MissionListModel::MissionListModel(QObject* parent) : QAbstractListModel(parent) {}

int MissionListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MissionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size())
        return {};
    const auto& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case MissionIdRole:
        return row.id;
    case TitleRole:
        return row.title;
    case SubtitleRole:
        return row.subtitle;
    case CurrentRole:
        return row.current;
    default:
        return {};
    }
}

QHash<int, QByteArray> MissionListModel::roleNames() const
{
    return {{MissionIdRole, "missionId"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}, {CurrentRole, "current"}};
}

void MissionListModel::setRows(const std::vector<MissionRow>& rows)
{
    QSet<QString> wanted;
    for (const auto& row : rows)
        wanted.insert(row.id);

    // Missions that are gone, from the end so that the rows keep their numbers.
    for (auto row = static_cast<int>(rows_.size()) - 1; row >= 0; --row) {
        if (wanted.contains(rows_[static_cast<std::size_t>(row)].id))
            continue;
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + row);
        endRemoveRows();
    }

    // New missions where they stand; the missions kept must already be in
    // their new order, or the whole list is replaced.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (row < rows_.size() && rows_[row].id == rows[row].id)
            continue;
        const bool known = std::any_of(rows_.begin() + static_cast<std::ptrdiff_t>(row), rows_.end(),
                                       [&](const MissionRow& each) { return each.id == rows[row].id; });
        if (known) {
            beginResetModel();
            rows_ = rows;
            endResetModel();
            return;
        }
        const auto at = static_cast<int>(row);
        beginInsertRows({}, at, at);
        rows_.insert(rows_.begin() + at, rows[row]);
        endInsertRows();
    }

    // The same missions in the same order: changed rows in place.
    for (std::size_t row = 0; row < rows.size(); ++row) {
        if (rows_[row] == rows[row])
            continue;
        rows_[row] = rows[row];
        const auto changed = index(static_cast<int>(row));
        emit dataChanged(changed, changed);
    }
}

} // namespace morvane
