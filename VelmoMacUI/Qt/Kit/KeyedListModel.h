#pragma once
// A list for the views whose rows are keyed by their first role (an agent id): a new list
// reaches the view as the row removals, moves and insertions that turn the old one into it,
// and as changes of the rows that stayed, never as a reset, so a view keeps its rows' state.

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QByteArray>
#include <QList>
#include <QVariant>
#include <QVariantMap>

namespace velmo {

class KeyedListModel : public QAbstractListModel {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(int count READ count NOTIFY countChanged)

 public:
  // One value per role, in the roles' order; the first is the row's key.
  using Row = QList<QVariant>;

  explicit KeyedListModel(QList<QByteArray> roles, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  int count() const { return static_cast<int>(rows_.size()); }
  const QList<Row>& rows() const { return rows_; }
  // The row as a map of role names to values; empty when out of range.
  Q_INVOKABLE QVariantMap get(int row) const;

  // Makes the list `rows`; a key may occur once only (later rows of a key are dropped).
  void update(QList<Row> rows);

 signals:
  void countChanged();

 private:
  int indexOf(const QVariant& key, int from) const;

  QList<QByteArray> roles_;
  QList<Row> rows_;
};

}  // namespace velmo
