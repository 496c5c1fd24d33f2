#pragma once
// The pending requests as the cards read them, one row per request keyed by its id: a new
// list arrives as row removals, moves and insertions, and changes of the rows that stayed,
// never as a reset, so each card keeps its typed answer and its open diff for as long as its
// request pends.
//
// Roles: id, and request: the request's fields the card shows (its kind as a Card.Kind), with
// what the card's rules make of them (headline, folder, chained commands, question notes, the
// emphasis of its answers, the keys it takes as the keyboard target, its accessibility texts).

#include "VelmoMacUI/Qt/Kit/KeyedListModel.h"

#include <QtQml/qqmlregistration.h>

#include <QVariantMap>
#include <vector>

namespace velmo {

struct VelmoRequest;

class PendingRequestList : public KeyedListModel {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  explicit PendingRequestList(QObject* parent = nullptr);

  void update(const std::vector<VelmoRequest>& pending);

  // One request as its row's `request` role holds it.
  static QVariantMap row(const VelmoRequest& request);
};

}  // namespace velmo
