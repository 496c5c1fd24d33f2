/*
 * Holds the rows behind a flat list and turns one list into another in small steps. An update
 * first drops repeated keys, then removes the rows whose key is gone, then walks the wanted order,
 * moving, inserting or changing one row at a time. Each structural step is wrapped in its begin
 * and end calls, so views can follow the indexes.
 */
#include "VelmoMacUI/Qt/Kit/KeyedListModel.h"

#include <QSet>

namespace velmo {

KeyedListModel::KeyedListModel(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

// The list is flat, so a row has no children.
int KeyedListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant KeyedListModel::data(const QModelIndex& index, int role) const {
  const int column = role - Qt::UserRole;
  if (!index.isValid() || index.row() >= count() || column < 0 || column >= roles_.size()) return {};
  return rows_[index.row()].value(column);
}

QHash<int, QByteArray> KeyedListModel::roleNames() const {
  QHash<int, QByteArray> out;
  for (int i = 0; i < roles_.size(); ++i) out.insert(Qt::UserRole + i, roles_[i]);
  return out;
}

QVariantMap KeyedListModel::get(int row) const {
  QVariantMap out;
  if (row < 0 || row >= count()) return out;
  for (int i = 0; i < roles_.size(); ++i) out.insert(QString::fromUtf8(roles_[i]), rows_[row].value(i));
  return out;
}

int KeyedListModel::indexOf(const QVariant& key, int from) const {
  for (int i = from; i < count(); ++i) {
    if (rows_[i].value(0) == key) return i;
  }
  return -1;
}

void KeyedListModel::update(QList<Row> rows) {
  // One row per key: the first.
  QSet<QString> keys;
  QList<Row> wanted;
  for (auto& row : rows) {
    const QString key = row.value(0).toString();
    if (keys.contains(key)) continue;
    keys.insert(key);
    // Short rows are padded with invalid values and long ones cut, so each row matches the roles.
    row.resize(roles_.size());
    wanted.append(std::move(row));
  }
  const int before = count();

  // Rows whose key is gone, from the end so the indexes before stay put.
  for (int i = count() - 1; i >= 0; --i) {
    if (keys.contains(rows_[i].value(0).toString())) continue;
    beginRemoveRows({}, i, i);
    rows_.removeAt(i);
    endRemoveRows();
  }
  // Then row by row: the key in place, moved up from further down, or new.
  for (int i = 0; i < wanted.size(); ++i) {
    const QVariant key = wanted[i].value(0);
    // Places before i are already final, so the search starts at i. From A, B, C to C, A, D: B is
    // removed, C moves from 1 to 0, A stays and D is inserted at 2.
    const int found = indexOf(key, i);
    if (found < 0) {
      beginInsertRows({}, i, i);
      rows_.insert(i, wanted[i]);
      endInsertRows();
      continue;
    }
    if (found != i) {
      beginMoveRows({}, found, found, {}, i);
      rows_.move(found, i);
      endMoveRows();
    }
    if (rows_[i] != wanted[i]) {
      QList<int> changed;
      for (int role = 0; role < roles_.size(); ++role) {
        if (rows_[i].value(role) != wanted[i].value(role)) changed.append(Qt::UserRole + role);
      }
      rows_[i] = wanted[i];
      emit dataChanged(index(i), index(i), changed);
    }
  }
  // Compares totals only: one row removed and one inserted leave the count unchanged and send no
  // signal.
  if (count() != before) emit countChanged();
}

}  // namespace velmo
