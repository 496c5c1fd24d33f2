#pragma once
// The settings pages as QML reads them: the section's header and groups, the Agents page's
// lists, every row's state (texts, which buttons show, which are enabled) and the page's view
// state (the diagnostics' Copied, the pairing whose removal is being confirmed, whether the
// "Not installed" list is open, kept in the defaults). Every button ends in the setup model,
// the main model or one of the window's actions. Main thread only.

#include "VelmoMacUI/Settings/SettingsActions.h"

#include <QtQml/qqmlregistration.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <cstddef>
#include <memory>
#include <vector>

namespace velmo {

class MacModel;
class SetupModel;
class UserDefaults;
class Workspace;
class DeviceRowFace;

class SettingsPageFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the settings window makes the page's face")

  // SettingsSection's raw value.
  Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
  Q_PROPERTY(QString title READ title NOTIFY sectionChanged)
  Q_PROPERTY(QString intro READ intro NOTIFY sectionChanged)
  // About shows the brand mark in place of the section's tile.
  Q_PROPERTY(bool showsMark READ showsMark NOTIFY sectionChanged)
  // {id, items (Items), title, footer, agents (the Agents page's own layout)}.
  Q_PROPERTY(QVariantList groups READ groups NOTIFY sectionChanged)
  // Everything the rows show (relayWhen a RelayWhen, the colours Tones); one notification for
  // any change of the models they read.
  Q_PROPERTY(QVariantMap rows READ rows NOTIFY rowsChanged)
  Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
  Q_PROPERTY(bool showsNotInstalled READ showsNotInstalled WRITE setShowsNotInstalled NOTIFY showsNotInstalledChanged)
  // The pairing whose removal waits for Forget or Cancel: its id, or empty.
  Q_PROPERTY(QString forgetting READ forgetting NOTIFY forgettingChanged)
  Q_PROPERTY(QString forgetTitle READ forgetTitle NOTIFY forgettingChanged)
  // A fixed time for the device rows; invalid in the running app, where they redraw every 15 s.
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)

 public:
  // A group's rows, as SettingsItem has them.
  enum class Item {
    openAtLogin,
    language,
    sounds,
    agents,
    pairedDevices,
    pairDevice,
    livePush,
    relayWhen,
    startFromPhone,
    icloudStatus,
    icloudRepair,
    hubStatus,
    logs,
    diagnostics,
    setUpAgain,
    version,
    checkForUpdates,
    links,
    legal,
  };
  Q_ENUM(Item)
  // When requests go to the phone, as RelaySettings::When has it.
  enum class RelayWhen { always, away };
  Q_ENUM(RelayWhen)
  // The colour of a status line's dot.
  enum class Tone { grey, green, orange, red };
  Q_ENUM(Tone)

  static constexpr const char* notInstalledKey = "settings.notInstalledExpanded";

  SettingsPageFace(MacModel& model, SetupModel& setup, SettingsActions actions, UserDefaults& defaults,
                   std::shared_ptr<const Workspace> workspace, QObject* parent = nullptr);
  ~SettingsPageFace() override;

  QString section() const { return section_; }
  void setSection(const QString& section);
  QString title() const;
  QString intro() const;
  bool showsMark() const;
  QVariantList groups() const;
  QVariantMap rows() const;
  bool copied() const { return copied_; }
  bool showsNotInstalled() const;
  void setShowsNotInstalled(bool shown);
  QString forgetting() const { return forgetting_; }
  QString forgetTitle() const;

  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);

  // The face of a paired device's row, made on first use and kept with the page.
  Q_INVOKABLE velmo::DeviceRowFace* deviceRow(const QString& pairingId);

  Q_INVOKABLE void pair();
  Q_INVOKABLE void setUp();
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void playSound();
  Q_INVOKABLE void setSoundsOn(bool on);
  Q_INVOKABLE void openPane(const QString& pane);
  Q_INVOKABLE void openLink(const QString& page);
  Q_INVOKABLE void showLogs();
  Q_INVOKABLE void copyDiagnostics();
  Q_INVOKABLE void restartHub();
  Q_INVOKABLE void setRelay(velmo::SettingsPageFace::RelayWhen when);
  Q_INVOKABLE void connectAllFound();
  Q_INVOKABLE void askForget(const QString& pairingId);
  // The alert closed: Forget removes that pairing alone; either way nothing is held after.
  Q_INVOKABLE void closeForget(bool forget);

 signals:
  void sectionChanged();
  void rowsChanged();
  void copiedChanged();
  void showsNotInstalledChanged();
  void forgettingChanged();
  void nowChanged();

 private:
  MacModel& model_;
  SetupModel& setup_;
  SettingsActions actions_;
  UserDefaults& defaults_;
  std::shared_ptr<const Workspace> workspace_;
  QString section_ = "general";
  bool copied_ = false;
  QString forgetting_;
  QDateTime now_;
  QHash<QString, DeviceRowFace*> deviceRows_;
  std::vector<std::size_t> modelObservers_, setupObservers_;
};

}  // namespace velmo
