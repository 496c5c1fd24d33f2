/*
 * Observes every field of the setup model and turns its changes into Qt signals and list updates.
 * Fields with a signal of their own are told at once; changes that can affect plans or connect
 * rows are also gathered into one queued update that ends in modelChanged. Clicks go the other
 * way, parsed or converted and passed to the model, whose observers then bring the result back.
 * SetupPlanFace sits on top: it listens to modelChanged and asks plan() again for its one action.
 */
#include "VelmoMacUI/Qt/Setup/SetupFace.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/Setup/SetupModel.h"

namespace velmo {
namespace {

using Field = SetupModel::Field;

QString text(const std::string& s) { return QString::fromStdString(s); }

// No value becomes an empty string, which is how the views read "none" for the error and the
// message.
QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

QStringList lines(const std::vector<std::string>& list) {
  QStringList out;
  for (const auto& line : list) out << text(line);
  return out;
}

// The order is a contract with agentRow(), which fills its cells by position.
QList<QByteArray> agentRoles() {
  return {"agent", "name", "hasPlan", "what", "change", "after", "details", "checked"};
}

// An agent without a plan still gets all eight cells, with hasPlan false and the plan's texts
// empty, so the later cells keep their roles.
KeyedListModel::Row agentRow(const std::string& agent, const std::string& name, const std::optional<PlanAgent>& plan,
                             bool checked) {
  return {text(agent),
          text(name),
          plan.has_value(),
          plan ? text(plan->what) : QString(),
          plan ? text(plan->change) : QString(),
          plan ? text(plan->after) : QString(),
          plan ? lines(plan->details) : QStringList(),
          checked};
}

}  // namespace

SetupFace::SetupFace(SetupModel& model, StartFolderPicker::Dialog dialog, QObject* parent)
    : QObject(parent),
      model_(model),
      dialog_(std::move(dialog)),
      planAgents_(new KeyedListModel(agentRoles(), this)),
      candidates_(new KeyedListModel(agentRoles(), this)),
      failures_(new KeyedListModel({"agent", "name", "failure"}, this)),
      steps_(new KeyedListModel({"agent", "name", "text", "copy", "done"}, this)) {
  // A null signal marks a field the views do not read by itself; its change still schedules the
  // shared update.
  const auto observe = [this](Field field, void (SetupFace::*signal)()) {
    observers_.push_back(model_.observe(field, [this, field, signal] {
      if (signal) emit(this->*signal)();
      // The report's lists are rebuilt at once. Busy, error, message and confirming feed no list,
      // so they schedule nothing; the remaining fields do, phase among them.
      if (field == Field::connectReport) {
        updateReport();
      } else if (field != Field::busy && field != Field::error && field != Field::message && field != Field::confirming) {
        scheduleUpdate();
      }
    }));
  };
  // Walks the table of fields instead of a list kept here, so a field added to the table lands in
  // the default case and still schedules an update.
  for (const auto& [field, _] : RawValues<Field>::table) {
    switch (field) {
      case Field::phase: observe(field, &SetupFace::phaseChanged); break;
      case Field::busy: observe(field, &SetupFace::busyChanged); break;
      case Field::error: observe(field, &SetupFace::errorChanged); break;
      case Field::message: observe(field, &SetupFace::messageChanged); break;
      case Field::confirming: observe(field, &SetupFace::confirmingChanged); break;
      case Field::connectReport: observe(field, &SetupFace::connectReportChanged); break;
      default: observe(field, nullptr); break;
    }
  }
  // The lists start empty, so they are filled here without waiting for a first change.
  updateConnectRows();
  updateReport();
}

SetupFace::~SetupFace() {
  // The model outlives this face and its callbacks hold `this`, so each one must be taken back.
  for (const std::size_t id : observers_) model_.stopObserving(id);
}

SetupFace::Phase SetupFace::phase() const {
  // Mapped case by case, so the two enums need not share their numbering; ready leaves the switch
  // for the return below.
  switch (model_.phase()) {
    case SetupPhase::legacyInstall: return Phase::legacyInstall;
    case SetupPhase::needsSetup: return Phase::needsSetup;
    case SetupPhase::requiresApproval: return Phase::requiresApproval;
    case SetupPhase::ready: break;
  }
  return Phase::ready;
}

bool SetupFace::busy() const { return model_.busy(); }
QString SetupFace::error() const { return text(model_.error()); }
QString SetupFace::message() const { return text(model_.message()); }

QString SetupFace::confirming() const {
  const auto& action = model_.confirming();
  return action ? actionText(*action) : QString();
}

bool SetupFace::hasConnectReport() const { return model_.connectReport().has_value(); }

int SetupFace::connectedCount() const {
  const auto& report = model_.connectReport();
  return report ? static_cast<int>(report->connected().size()) : 0;
}

QString SetupFace::actionText(const SetupAction& action) { return QString::fromStdString(action.text()); }

std::optional<SetupAction> SetupFace::parseAction(const QString& text) {
  return SetupAction::parse(text.toStdString());
}

QVariantMap SetupFace::plan(const QString& name) const {
  // Parsed with the model's own agents, which parseAction() does not pass along.
  const auto parsed = SetupAction::parse(name.toStdString(), model_.dependencies().ownAgents);
  if (!parsed) return {};
  const SetupPlan plan = model_.plan(*parsed);
  return {{QStringLiteral("title"), text(plan.title)},
          {QStringLiteral("lines"), lines(plan.lines)},
          {QStringLiteral("confirm"), text(plan.confirm)},
          {QStringLiteral("destructive"), plan.destructive}};
}

void SetupFace::ask(const QString& name) {
  // A text that names no action is dropped, and the model hears nothing.
  if (const auto parsed = SetupAction::parse(name.toStdString(), model_.dependencies().ownAgents)) model_.ask(*parsed);
}

void SetupFace::cancel() { model_.cancel(); }
void SetupFace::refresh() { model_.refresh(); }
void SetupFace::confirm() { model_.confirm(); }
void SetupFace::startSetup() { model_.startSetup(); }
void SetupFace::setChecked(const QString& agent, bool checked) { model_.setChecked(agent.toStdString(), checked); }
void SetupFace::toggleStepDone(const QString& agent) { model_.toggleStepDone(agent.toStdString()); }
void SetupFace::dismissConnectReport() { model_.dismissConnectReport(); }
void SetupFace::addStartFolder(const QString& path) { model_.addStartFolder(path.toStdString()); }

void SetupFace::pickStartFolder() {
  StartFolderPicker::pick([this](const QString& path) { addStartFolder(path); }, dialog_);
}

void SetupFace::scheduleUpdate() {
  // If a refresh changes five fields in one turn, the first queues the update and the other four
  // return here, so modelChanged is told once.
  if (updatePending_) return;
  updatePending_ = true;
  // With `this` as the context, Qt drops the queued call if the face is destroyed first.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the work, so a change made by a modelChanged listener queues a new update
        // instead of being lost. The rows come before the signal, so listeners find them fresh.
        updatePending_ = false;
        updateConnectRows();
        emit modelChanged();
      },
      Qt::QueuedConnection);
}

void SetupFace::updateConnectRows() {
  QList<KeyedListModel::Row> ticked;
  // The plan holds the ticked agents only, hence the fixed true; the candidates below ask the
  // model for each one's tick and plan.
  for (const auto& agent : model_.connectPlan().agents) ticked.append(agentRow(agent.agent, agent.name, agent, true));
  planAgents_->update(std::move(ticked));
  QList<KeyedListModel::Row> all;
  for (const auto& row : model_.connectCandidates()) {
    all.append(agentRow(row.agent, row.name(), model_.planAgent(row), model_.isChecked(row.agent)));
  }
  candidates_->update(std::move(all));
}

void SetupFace::updateReport() {
  const auto& report = model_.connectReport();
  QList<KeyedListModel::Row> failures;
  QList<KeyedListModel::Row> steps;
  // With no report both lists stay empty, and the updates below clear what the last one left.
  if (report) {
    for (const auto& entry : report->failed()) {
      failures.append({text(entry.agent), text(MacL10n::agentName(entry.agent)), text(entry.failure)});
    }
    for (const auto& step : report->steps) {
      steps.append({text(step.agent), text(MacL10n::agentName(step.agent)), text(step.text), text(step.copy), step.done});
    }
  }
  failures_->update(std::move(failures));
  steps_->update(std::move(steps));
}

void SetupPlanFace::setSetup(SetupFace* setup) {
  if (setup == setup_) return;
  // Without this, the former face would go on triggering update() here.
  QObject::disconnect(watch_);
  setup_ = setup;
  if (setup_) watch_ = connect(setup_, &SetupFace::modelChanged, this, &SetupPlanFace::update);
  emit setupChanged();
  update();
}

void SetupPlanFace::setAction(const QString& action) {
  if (action == action_) return;
  action_ = action;
  emit actionChanged();
  update();
}

void SetupPlanFace::update() {
  // No setup face, or an action that does not parse, gives an empty map; the getters then return
  // empty texts and a destructive of false.
  QVariantMap plan = setup_ ? setup_->plan(action_) : QVariantMap();
  // modelChanged comes for many changes that leave this plan as it was; comparing the whole map
  // keeps the views from being told for nothing.
  if (plan == plan_) return;
  plan_ = std::move(plan);
  emit planChanged();
}

}  // namespace velmo
