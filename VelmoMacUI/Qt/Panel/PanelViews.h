#pragma once
// The QML singleton PanelViews: the menu panel's texts that take values, and its repair tiles as
// the views read them and carry them out.
//
// A repair tile is a map: kind ("connect", "showFile", "restartHub", "openAppleAccount",
// "openNetworkSettings"), text, button (empty: no button, for a settings pane this desktop has
// no tool for), critical, needsSetup (the button does nothing without a setup model), action
// (for connect, as SetupFace writes actions) and file (for showFile).

#include "VelmoMacUI/Qt/Setup/SetupFace.h"

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <vector>

namespace velmo {

struct PanelRepair;
class Workspace;

class PanelViews : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;

  // A ModelFace.Hub.
  Q_INVOKABLE QString hubLine(int hub) const;
  Q_INVOKABLE QString thisMac(const QString& name) const;
  Q_INVOKABLE QString pairedPhones(int count) const;
  Q_INVOKABLE QString version(const QString& line) const;
  Q_INVOKABLE QString updateSoon(const QString& update) const;
  // "Claude Code · Stop": the agent's display name and the request's title.
  Q_INVOKABLE QString noticeLine(const QString& agent, const QString& title) const;
  // How long before `now` (an invalid date: the current time) a request came.
  Q_INVOKABLE QString age(const QDateTime& from, const QDateTime& now) const;

  // The panel's height rules (MenuLayout) for the views.
  Q_INVOKABLE double maxPanelHeight(double visibleHeight) const;
  Q_INVOKABLE bool replacesScreenHeight(double stored, double measured) const;
  // The usable height of the primary screen now, or 800 without one.
  Q_INVOKABLE double primaryScreenHeight() const;

  // Carries out a tile's repair on the next turn of the loop, so the click returns at once:
  // connect asks the setup model to confirm, restartHub restarts through it (both nothing
  // without one), showFile reveals the file, the settings repairs open the desktop's pane.
  Q_INVOKABLE void repair(const QVariantMap& tile, velmo::SetupFace* setup) const;

  static QVariantMap tile(const PanelRepair& repair, const Workspace& workspace);
  static QVariantList tiles(const std::vector<PanelRepair>& repairs, const Workspace& workspace);
};

}  // namespace velmo
