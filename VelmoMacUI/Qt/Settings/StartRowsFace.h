#pragma once
// The "Start from iPhone or iPad" rows as the view reads them: whether starts are allowed,
// the allowed folders and the suggestions (at most six) as lists keyed by path, and every
// click as a call on the setup model, which ignores clicks while busy.

#include "VelmoMacUI/Qt/Kit/KeyedListModel.h"
#include "VelmoMacUI/Qt/Settings/SetupBoundFace.h"

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>

namespace velmo {

class StartRowsFace : public SetupBoundFace {
  Q_OBJECT
  QML_ELEMENT

  // The stored value: turned on, the switch stays off until the user confirms.
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool noFolderNote READ noFolderNote NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  // Roles path, name, shown, label (the button's accessibility label).
  Q_PROPERTY(velmo::KeyedListModel* folders READ folders CONSTANT)
  Q_PROPERTY(velmo::KeyedListModel* suggestions READ suggestions CONSTANT)

 public:
  explicit StartRowsFace(QObject* parent = nullptr);

  bool enabled() const { return enabled_; }
  bool noFolderNote() const { return noFolderNote_; }
  bool busy() const { return busy_; }
  KeyedListModel* folders() const { return folders_; }
  KeyedListModel* suggestions() const { return suggestions_; }

  Q_INVOKABLE void setAllowed(bool on);
  Q_INVOKABLE void remove(const QString& path);
  Q_INVOKABLE void addSuggestion(const QString& path);
  // The folder picker's panel; the chosen folder is added.
  Q_INVOKABLE void addFolder();

 signals:
  void changed();

 private:
  void update() override;

  bool enabled_ = false;
  bool noFolderNote_ = false;
  bool busy_ = false;
  KeyedListModel* folders_;
  KeyedListModel* suggestions_;
};

}  // namespace velmo
