/*
 * Shows one agent's settings row to QML from a kept copy. update() finds the agent in the setup
 * model and replaces the copy, the getters for names, states and texts read from it, and the
 * connect, disconnect, update and switch calls go back to the setup model with what the copy
 * holds. While no row is found, the texts are empty, the enums fall back to dimmed or none, and
 * those calls do nothing.
 */
#include "VelmoMacUI/Qt/Settings/AgentRowFace.h"

#include "VelmoMacUI/MenuBar/MacL10nAgents.h"
#include "VelmoMacUI/Settings/SettingsAgentRow.h"
#include "VelmoMacUI/Setup/SetupModel.h"

namespace velmo {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

void AgentRowFace::setAgent(const QString& agent) {
  if (agent_ == agent) return;
  agent_ = agent;
  // Listeners to this signal run before the new lookup, so the row getters still describe the
  // former agent until update() emits changed().
  emit agentChanged();
  update();
}

void AgentRowFace::update() {
  // These defaults stand when there is no setup model, so losing the model clears a row shown
  // before.
  std::optional<SettingsAgent> row;
  bool on = false;
  bool busy = false;
  if (setup()) {
    const SetupModel& model = setup()->model();
    const std::string id = agent_.toStdString();
    for (auto& candidate : model.settingsAgents()) {
      // The loop does not stop at a match: if an id came twice, the last row would win.
      if (candidate.agent == id) row = std::move(candidate);
    }
    // The switch state is asked for with the model and is not taken from the row alone, which is
    // why it is kept and compared as a value of its own.
    if (row) on = SettingsAgentRow::switchOn(*row, model);
    busy = model.busy();
  }
  // An update that changes nothing stays silent, so QML does not reevaluate its bindings for it.
  // The comparison has to come before the move below, which empties the local row.
  if (row == row_ && on == switchOn_ && busy == busy_) return;
  // All three members are written before changed(), so a listener that reads several getters sees
  // them from the same lookup.
  row_ = std::move(row);
  switchOn_ = on;
  busy_ = busy;
  emit changed();
}

QString AgentRowFace::name() const { return row_ ? q(row_->name()) : QString(); }
QString AgentRowFace::statusText() const { return row_ ? q(SettingsAgent::text(row_->status)) : QString(); }

AgentRowFace::Dot AgentRowFace::dot() const {
  if (!row_) return Dot::dimmed;
  // Translates the row rules' enum into the one QML knows, name by name, so the two need not share
  // numeric values. Anything not listed ends as dimmed.
  switch (SettingsAgentRow::dot(row_->status)) {
    case SettingsAgentRow::Dot::green: return Dot::green;
    case SettingsAgentRow::Dot::orange: return Dot::orange;
    case SettingsAgentRow::Dot::dimmed: break;
  }
  return Dot::dimmed;
}

bool AgentRowFace::showsFile() const { return row_ && SettingsAgentRow::showsFile(row_->status); }
QString AgentRowFace::file() const { return row_ ? QString::fromStdString(row_->file.string()) : QString(); }
QString AgentRowFace::displayPath() const { return row_ ? q(row_->displayPath) : QString(); }
QString AgentRowFace::updateTitle() const { return row_ ? q(SettingsAgentRow::updateTitle(*row_)) : QString(); }

AgentRowFace::SwitchArea AgentRowFace::switchArea() const {
  if (!row_) return SwitchArea::none;
  switch (SettingsAgentRow::switchArea(*row_)) {
    case SettingsAgentRow::SwitchArea::messages: return SwitchArea::messages;
    case SettingsAgentRow::SwitchArea::readOnlyPass: return SwitchArea::readOnlyPass;
    case SettingsAgentRow::SwitchArea::reconnectNote: return SwitchArea::reconnectNote;
    case SettingsAgentRow::SwitchArea::none: break;
  }
  return SwitchArea::none;
}

// Only the two areas with a real switch have a title; the reconnect note brings its own text
// through reconnectNote().
QString AgentRowFace::switchTitle() const {
  switch (switchArea()) {
    case SwitchArea::messages: return q(MacL10n::messagesFromIPhone());
    case SwitchArea::readOnlyPass: return q(MacL10n::readOnlyPass());
    case SwitchArea::reconnectNote:
    case SwitchArea::none: break;
  }
  return {};
}

QString AgentRowFace::switchSymbol() const {
  switch (switchArea()) {
    case SwitchArea::messages: return QStringLiteral("iphone.and.arrow.forward");
    case SwitchArea::readOnlyPass: return QStringLiteral("eye");
    case SwitchArea::reconnectNote:
    case SwitchArea::none: break;
  }
  return {};
}

QString AgentRowFace::reconnectNote() const { return row_ ? q(SettingsAgentRow::reconnectNote(*row_)) : QString(); }
QString AgentRowFace::accessibleLabel() const { return row_ ? q(SettingsAgentRow::accessibleLabel(*row_)) : QString(); }
QString AgentRowFace::letter() const { return row_ ? q(SettingsAgentRow::letter(*row_)) : QString(); }

// An action the row does not offer arrives as an empty optional and ends here, as does a call
// without a setup model, so the callers need no checks of their own.
void AgentRowFace::ask(const std::optional<SetupAction>& action) {
  if (setup() && action) setup()->model().ask(*action);
}

void AgentRowFace::connectAgent() { ask(row_ ? row_->connect : std::nullopt); }
void AgentRowFace::disconnectAgent() { ask(row_ ? row_->disconnect : std::nullopt); }
// Asks for the row's update action; update() is something else, the refresh of the kept copy.
void AgentRowFace::updateAgent() { ask(row_ ? row_->update : std::nullopt); }

void AgentRowFace::setSwitch(bool on) {
  if (!setup() || !row_) return;
  SettingsAgentRow::setSwitch(*row_, setup()->model(), on);
  // Off is written at once; the switch shows the file as it is now.
  update();
}

void AgentRowFace::reveal() {
  // Nothing is opened here: the path goes out with the signal, and only for a status that shows
  // its file.
  if (row_ && showsFile()) emit revealRequested(file());
}

}  // namespace velmo
