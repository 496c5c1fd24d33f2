#pragma once
// One agent's row of Settings > Agents as the view reads it: the agent's row model from the
// setup model, kept up to date, and its clicks as calls on the model. Show in Finder only
// signals the agent's file: the window's actions pick what the file manager shows.

#include "VelmoMacUI/Qt/Settings/SetupBoundFace.h"
#include "VelmoMacUI/Setup/SettingsAgent.h"

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <optional>

namespace velmo {

class AgentRowFace : public SetupBoundFace {
  Q_OBJECT
  QML_ELEMENT

  Q_PROPERTY(QString agent READ agent WRITE setAgent NOTIFY agentChanged)
  // False while the setup model has no row for the agent.
  Q_PROPERTY(bool found READ found NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(velmo::AgentRowFace::Dot dot READ dot NOTIFY changed)
  Q_PROPERTY(bool showsFile READ showsFile NOTIFY changed)
  Q_PROPERTY(QString file READ file NOTIFY changed)
  Q_PROPERTY(QString displayPath READ displayPath NOTIFY changed)
  Q_PROPERTY(bool hasConnect READ hasConnect NOTIFY changed)
  Q_PROPERTY(bool hasDisconnect READ hasDisconnect NOTIFY changed)
  Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY changed)
  Q_PROPERTY(QString updateTitle READ updateTitle NOTIFY changed)
  Q_PROPERTY(velmo::AgentRowFace::SwitchArea switchArea READ switchArea NOTIFY changed)
  Q_PROPERTY(QString switchTitle READ switchTitle NOTIFY changed)
  Q_PROPERTY(QString switchSymbol READ switchSymbol NOTIFY changed)
  // The stored value: turned on, the switch stays off until the user confirms.
  Q_PROPERTY(bool switchOn READ switchOn NOTIFY changed)
  Q_PROPERTY(QString reconnectNote READ reconnectNote NOTIFY changed)
  Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
  Q_PROPERTY(QString letter READ letter NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  // The status dot and what sits under the row, as SettingsAgentRow has them; dimmed and none
  // while the setup model has no row for the agent.
  enum class Dot { green, orange, dimmed };
  Q_ENUM(Dot)
  enum class SwitchArea { none, messages, readOnlyPass, reconnectNote };
  Q_ENUM(SwitchArea)

  using SetupBoundFace::SetupBoundFace;

  QString agent() const { return agent_; }
  void setAgent(const QString& agent);

  bool found() const { return row_.has_value(); }
  QString name() const;
  QString statusText() const;
  Dot dot() const;
  bool showsFile() const;
  QString file() const;
  QString displayPath() const;
  bool hasConnect() const { return row_ && row_->connect; }
  bool hasDisconnect() const { return row_ && row_->disconnect; }
  bool hasUpdate() const { return row_ && row_->update; }
  QString updateTitle() const;
  SwitchArea switchArea() const;
  QString switchTitle() const;
  QString switchSymbol() const;
  bool switchOn() const { return switchOn_; }
  QString reconnectNote() const;
  QString accessibleLabel() const;
  QString letter() const;
  bool busy() const { return busy_; }

  Q_INVOKABLE void connectAgent();
  Q_INVOKABLE void disconnectAgent();
  Q_INVOKABLE void updateAgent();
  Q_INVOKABLE void setSwitch(bool on);
  Q_INVOKABLE void reveal();

 signals:
  void agentChanged();
  void changed();
  // The agent's settings file, for the window's reveal action.
  void revealRequested(const QString& file);

 private:
  void update() override;
  void ask(const std::optional<SetupAction>& action);

  QString agent_;
  std::optional<SettingsAgent> row_;
  bool switchOn_ = false;
  bool busy_ = false;
};

}  // namespace velmo
