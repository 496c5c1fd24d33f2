/*
 * Wires the settings window to the rest of the app: actions() builds the callbacks that the pages'
 * buttons end in, and content() returns a factory that makes the page's QML view for a navigation.
 * The factory creates the two faces first, hands them to the view as initial properties and then
 * makes the view their owner. The engine, the models and the defaults are captured by reference,
 * so they must outlive the callbacks and the view.
 */
#include "VelmoMacUI/Qt/Settings/SettingsPages.h"

#include "Platform/Desktop/Sound/SoundChime.h"
#include "Platform/Desktop/Workspace.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Settings/SettingsNavigationFace.h"
#include "VelmoMacUI/Qt/Settings/SettingsPageFace.h"
#include "VelmoMacUI/Qt/Setup/SetupFace.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

namespace velmo::SettingsPages {

void refuseUpdateCheck(MacModel& model) {
  model.noteUpdateCheck(std::nullopt);
  // The earlier result is cleared first, so the refusal follows an empty result each time, even
  // when the last check was refused in the same way.
  model.noteUpdateCheck(Updater::CheckResult{Updater::CheckResult::Rejected{"updater off"}});
}

SettingsActions actions(MacModel& model, SetupModel&, AppCommands commands,
                        std::shared_ptr<const Workspace> workspace) {
  SettingsActions wired;
  wired.pair = std::move(commands.pair);
  wired.setUp = std::move(commands.setUp);
  // Without an update command the button still gets an answer: the check is noted as rejected in
  // the model, where the page reads it.
  if (commands.checkForUpdates) {
    wired.checkForUpdates = std::move(commands.checkForUpdates);
  } else {
    wired.checkForUpdates = [&model] { refuseUpdateCheck(model); };
  }
  // One chime for the window: ringing again starts it from the beginning.
  std::shared_ptr<Chime> chime = SoundChime::request(processEnvironment());
  // The callback shares ownership of the chime, which keeps it alive after this function returns.
  // It may be null, and then the button is silent.
  wired.playSound = [chime] {
    if (chime) chime->ring();
  };
  wired.open = [workspace](const std::string& url) { workspace->open(url); };
  wired.reveal = [workspace](const SettingsActions::FinderTarget& target) {
    SettingsActions::showInFinder(target, *workspace);
  };
  wired.copy = [](const std::string& text) {
    SettingsWindowController::copyToPasteboard(QString::fromStdString(text));
  };
  return wired;
}

SettingsWindowController::Content content(QQmlEngine& engine, MacModel& model, SetupModel& setup,
                                          UserDefaults& defaults, SettingsActions actions,
                                          std::shared_ptr<const Workspace> workspace) {
  return [&engine, &model, &setup, &defaults, actions = std::move(actions),
          workspace = std::move(workspace)](SettingsNavigationFace& navigation) -> QQuickItem* {
    QQmlComponent component(&engine);
    component.setData("import Velmo.UI\nSettingsPage { anchors.fill: parent }\n", QUrl());
    // The actions are copied, not moved, so the factory can be called again and each page gets a
    // full set.
    auto* page = new SettingsPageFace(model, setup, actions, defaults, workspace);
    auto* setupFace = new SetupFace(setup);
    // Set before the view is made, so its first bindings already read the right section; the
    // connection below covers later changes.
    page->setSection(navigation.section());
    QObject* made = component.createWithInitialProperties(
        {{"face", QVariant::fromValue(page)}, {"setup", QVariant::fromValue(setupFace)}});
    auto* view = qobject_cast<QQuickItem*>(made);
    // Also reached when an object was made that is not a QQuickItem. The faces have no parent yet
    // and must be deleted by hand, after the object whose properties refer to them.
    if (!view) {
      qWarning("velmo: the settings page could not be made: %s", qPrintable(component.errorString()));
      delete made;
      delete page;
      delete setupFace;
      return nullptr;
    }
    page->setParent(view);
    setupFace->setParent(view);
    // With page as the context object, Qt drops the connection when the page is destroyed, so the
    // lambda does not run on a dead pointer if the navigation outlives the view.
    QObject::connect(&navigation, &SettingsNavigationFace::sectionChanged, page,
                     [page, &navigation] { page->setSection(navigation.section()); });
    return view;
  };
}

}  // namespace velmo::SettingsPages
