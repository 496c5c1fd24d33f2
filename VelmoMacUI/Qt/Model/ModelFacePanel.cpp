// The model face's panel half: the values around the cards, each told by its own field's
// observer, and the repairs made again whenever the hub, the bridge, the agents or the setup
// model change.

#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Model/ModelFace.h"
#include "VelmoMacUI/Qt/Panel/PanelViews.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoMacUI/Setup/MenuEmptyText.h"
#include "VelmoMacUI/Setup/PanelRepair.h"
#include "VelmoMacUI/Setup/SetupModel.h"

#include <chrono>

namespace velmo {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }
// An absent value becomes a null QString, which QML reads as the empty text.
QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

}  // namespace

// Runs at the end of the constructor. The ids join observers_, so the destructor stops these
// observers along with the cards' own.
void ModelFace::watchPanelFields() {
  using Field = MacModel::Field;
  const auto on = [this](Field field, auto... then) {
    // The fold over the comma operator runs the given actions from left to right on each change of
    // the field, all under a single observer id.
    observers_.push_back(model_.observe(field, [this, then...] { (then(), ...); }));
  };
  // The hub feeds three values: its own state, the empty text and the repairs.
  on(
      Field::hub, [this] { emit hubChanged(); }, [this] { emit emptyTextChanged(); }, [this] { updateRepairs(); });
  // The constructor observes this field too, for the list and the clock; this second observer only
  // announces the count.
  on(Field::pending, [this] { emit pendingCountChanged(); });
  on(Field::pairings, [this] { emit pairingsChanged(); });
  on(
      Field::bridge, [this] { emit bridgeChanged(); }, [this] { updateRepairs(); });
  on(
      Field::agents, [this] { emit emptyTextChanged(); }, [this] { updateRepairs(); });
  on(Field::message, [this] { emit messageChanged(); });
  on(Field::incomingUpdate, [this] { emit incomingUpdateChanged(); });
  on(Field::notices, [this] { updateNotices(); });
  // Notices and repairs are kept as built lists, so they need a first fill here. The other panel
  // values are read from the model on each call.
  updateNotices();
  updateRepairs();
}

ModelFace::Hub ModelFace::hub() const { return hubOf(model_.hub()); }

ModelFace::Hub ModelFace::hubOf(HubStatus hub) {
  switch (hub) {
    case HubStatus::connecting: return Hub::connecting;
    case HubStatus::online: return Hub::online;
    case HubStatus::offline: break;
  }
  // Offline is also the result for a value outside the enum.
  return Hub::offline;
}
QString ModelFace::macName() const { return text(model_.macName()); }
QString ModelFace::versionLine() const { return text(model_.versionLine()); }
int ModelFace::pendingCount() const { return static_cast<int>(model_.pending().size()); }
int ModelFace::pairingCount() const { return static_cast<int>(model_.pairings().size()); }
QString ModelFace::bridgeText() const { return text(model_.bridge().text()); }
bool ModelFace::bridgeHealthy() const { return model_.bridge().isHealthy(); }
// Starting is neither healthy nor a fault to show, so it is told by the variant's alternative and
// not by isHealthy().
bool ModelFace::bridgeNeutral() const { return std::holds_alternative<BridgeStatus::Starting>(model_.bridge().value); }
QString ModelFace::message() const { return text(model_.message()); }
QString ModelFace::incomingUpdate() const { return text(model_.incomingUpdate()); }
// Depends on both the hub and the agents, which is why both observers emit emptyTextChanged.
QString ModelFace::emptyText() const { return text(MenuEmptyText::pending(model_.hub(), model_.agents())); }
// The face is held by a QPointer, so this turns null once the setup face is deleted.
SetupFace* ModelFace::setup() const { return setup_; }

void ModelFace::refreshLocalState() { model_.refreshLocalState(); }

void ModelFace::setSetup(SetupFace* setup) {
  if (setup == setup_) return;
  // Drops the link to the former face first; otherwise its changes would go on rebuilding the
  // repairs. With no earlier link this does nothing.
  disconnect(setupWatch_);
  setup_ = setup;
  if (setup) setupWatch_ = connect(setup, &SetupFace::modelChanged, this, &ModelFace::updateRepairs);
  emit setupChanged();
  // The suggestions come from the new face at once, without waiting for its first modelChanged. A
  // null face clears them.
  updateRepairs();
}

void ModelFace::updateNotices() {
  QVariantList out;
  for (const VelmoRequest& notice : model_.notices()) {
    // The time is cut to whole milliseconds: 1.2345 seconds after the epoch becomes 1234.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(notice.createdAt.time_since_epoch());
    out.append(QVariantMap{{"id", text(notice.id)},
                           {"agent", text(notice.agent)},
                           {"title", text(notice.title)},
                           {"createdAt", QDateTime::fromMSecsSinceEpoch(ms.count(), Qt::UTC)}});
  }
  // Compares the built maps, so a change that leaves the same notices doesn't make the views
  // rebuild their rows.
  if (out == notices_) return;
  notices_ = out;
  emit noticesChanged();
}

void ModelFace::updateRepairs() {
  std::optional<PanelRepair::Connect> connect;
  std::vector<PanelRepair::Unreadable> unreadable;
  // Without a setup face both inputs stay empty, and the list is made from the hub, the bridge and
  // the agents alone.
  if (setup_) {
    connect = setup_->model().firstConnectable();
    unreadable = setup_->model().unreadableFiles();
  }
  const auto repairs = PanelRepair::list(model_.hub(), model_.bridge(), model_.agents(), connect, unreadable);
  // The desktop's tools are looked up afresh: one installed since shows its button.
  const QVariantList out = PanelViews::tiles(repairs, Workspace::live());
  // Several triggers can lead here for one change; the signal goes out only if the finished tiles
  // differ.
  if (out == repairs_) return;
  repairs_ = out;
  emit repairsChanged();
}

}  // namespace velmo
