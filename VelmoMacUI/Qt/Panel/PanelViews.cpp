/*
 * Turns values into the menu panel's texts, and repairs into maps that QML can carry around.
 * tile() flattens a repair into strings and flags, the view later gives that map back to repair(),
 * and the kind string written by the first picks the branch in the second. The methods share no
 * state: what a repair needs travels in the map, or comes from the setup face and the live
 * workspace.
 */
#include "VelmoMacUI/Qt/Panel/PanelViews.h"

#include "Platform/Desktop/SystemSettings.h"
#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nAge.h"
#include "VelmoMacUI/MenuBar/MacL10nFooter.h"
#include "VelmoMacUI/MenuBar/MacL10nHeader.h"
#include "VelmoMacUI/MenuBar/MenuLayout.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoMacUI/Qt/Panel/ScreenHeightReader.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/PanelRepair.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <QPointer>
#include <QTimer>
#include <chrono>

namespace velmo {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Goes through milliseconds since the epoch, which QDateTime counts in UTC, so the two dates given
// to age() may be in different time zones.
std::chrono::system_clock::time_point timeOf(const QDateTime& date) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

// The settings pane a cloud repair opens here, where it has one.
std::optional<SystemSettings::Pane> paneOf(const QString& kind) {
  // tile() and repair() both look a pane up here by the same kind strings, so a kind renamed in
  // one place must be renamed in all. Any other kind has no pane.
  if (kind == QLatin1String("openNetworkSettings")) return SystemSettings::Pane::network;
  if (kind == QLatin1String("openAppleAccount")) return SystemSettings::Pane::appleAccount;
  return std::nullopt;
}

}  // namespace

QString PanelViews::hubLine(int hub) const {
  // QML passes a plain int, so a value outside the enum can arrive; like connecting itself, it
  // falls through to the connecting text.
  switch (static_cast<ModelFace::Hub>(hub)) {
    case ModelFace::Hub::online: return text(MacL10n::hubOnline());
    case ModelFace::Hub::offline: return text(MacL10n::hubOffline());
    case ModelFace::Hub::connecting: break;
  }
  return text(MacL10n::hubConnecting());
}

QString PanelViews::thisMac(const QString& name) const { return text(MacL10n::thisMac(name.toStdString())); }
QString PanelViews::pairedPhones(int count) const { return text(MacL10n::pairedPhones(count)); }
QString PanelViews::version(const QString& line) const { return text(MacL10n::version(line.toStdString())); }
QString PanelViews::updateSoon(const QString& update) const { return text(MacL10n::updateSoon(update.toStdString())); }

QString PanelViews::noticeLine(const QString& agent, const QString& title) const {
  // Only the agent goes through MacL10n; the title is joined on as it came.
  return text(MacL10n::agentName(agent.toStdString())) + QStringLiteral(" \u00B7 ") + title;
}

QString PanelViews::age(const QDateTime& from, const QDateTime& now) const {
  const QDateTime to = now.isValid() ? now : QDateTime::currentDateTimeUtc();
  return text(MacL10n::age(timeOf(from), timeOf(to)));
}

double PanelViews::maxPanelHeight(double visibleHeight) const {
  return MenuLayout::maxPanelHeight(visibleHeight, MenuLayout::screenMargin);
}

bool PanelViews::replacesScreenHeight(double stored, double measured) const {
  return MenuLayout::replacesScreenHeight(stored, measured);
}

double PanelViews::primaryScreenHeight() const { return ScreenHeightReader::visibleHeight(nullptr).value_or(800); }

QVariantMap PanelViews::tile(const PanelRepair& repair, const Workspace& workspace) {
  // Indexed by the alternative the variant holds, so the order here must be the order of the
  // alternatives in PanelRepair::value: index 1 gives "showFile". A new alternative needs its
  // entry here too, or the read would run past the array.
  static constexpr const char* kinds[] = {"connect", "showFile", "restartHub", "openAppleAccount",
                                          "openNetworkSettings"};
  const QString kind = QLatin1String(kinds[repair.value.index()]);
  QVariantMap out{{"kind", kind},
                  {"text", text(repair.text())},
                  {"button", text(repair.button())},
                  {"critical", repair.isCritical()},
                  {"needsSetup", kind == QLatin1String("connect") || kind == QLatin1String("restartHub")}};
  // A pane this desktop has no tool for gets no button: it would open nothing. The sentence stays.
  if (const auto pane = paneOf(kind); pane && !SystemSettings::command(*pane, workspace)) out["button"] = QString();
  // action and file are put in only for the repair that has them. For the other kinds the key is
  // absent, and reading it from the map gives an empty string.
  if (const auto* connect = std::get_if<PanelRepair::Connect>(&repair.value)) {
    out["action"] = SetupFace::actionText(connect->action);
  }
  if (const auto* file = std::get_if<PanelRepair::Unreadable>(&repair.value)) {
    out["file"] = QString::fromStdString(file->file.string());
  }
  return out;
}

// One map for each repair, in the same order; no repairs give an empty list.
QVariantList PanelViews::tiles(const std::vector<PanelRepair>& repairs, const Workspace& workspace) {
  QVariantList out;
  for (const PanelRepair& repair : repairs) out.append(tile(repair, workspace));
  return out;
}

void PanelViews::repair(const QVariantMap& tile, SetupFace* setup) const {
  // The tile is copied and the setup face is held by QPointer, because either may be gone when the
  // timer fires. A face destroyed in between reads as null, and connect and restartHub then do
  // nothing. The lambda does not capture this, so it does not depend on the PanelViews object
  // either.
  QTimer::singleShot(0, [tile, setup = QPointer<SetupFace>(setup)] {
    const QString kind = tile.value("kind").toString();
    if (kind == QLatin1String("connect")) {
      if (setup) setup->ask(tile.value("action").toString());
    } else if (kind == QLatin1String("restartHub")) {
      if (setup) setup->model().restartHub();
    } else if (kind == QLatin1String("showFile")) {
      Workspace::live().reveal(tile.value("file").toString().toStdString());
    } else if (const auto pane = paneOf(kind)) {
      SystemSettings::open(*pane, Workspace::live());
    }
  });
}

}  // namespace velmo
