/*
 * Copies the model's start settings into two keyed lists and three flags for the view. update()
 * does all the reading; it runs when the setup face tells of a change and again right after each
 * click that is passed to the model.
 */
#include "VelmoMacUI/Qt/Settings/StartRowsFace.h"

#include "VelmoMacUI/MenuBar/MacL10nStart.h"
#include "VelmoMacUI/Settings/SettingsStartRow.h"
#include "VelmoMacUI/Setup/SetupModel.h"

namespace velmo {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QList<KeyedListModel::Row> rowsOf(const std::vector<SettingsStartRow::Folder>& folders,
                                  std::string (*label)(const std::string&)) {
  QList<KeyedListModel::Row> out;
  for (const auto& f : folders) out.append({q(f.path), q(f.name), q(f.shown), q(label(f.name))});
  return out;
}

std::string removeLabel(const std::string& name) { return MacL10n::startRemoveFolder(name); }
std::string allowLabel(const std::string& name) { return MacL10n::startAddSuggestion(name); }

}  // namespace

StartRowsFace::StartRowsFace(QObject* parent)
    : SetupBoundFace(parent),
      folders_(new KeyedListModel({"path", "name", "shown", "label"}, this)),
      suggestions_(new KeyedListModel({"path", "name", "shown", "label"}, this)) {}

void StartRowsFace::update() {
  SettingsStartRow::Layout layout;
  bool busy = false;
  // Without a setup face the default layout stays, which resets the rows and flags.
  if (setup()) {
    const SetupModel& model = setup()->model();
    layout = SettingsStartRow::layout(model.start(), model.startSuggestions(), model.dependencies().paths);
    busy = model.busy();
  }
  folders_->update(rowsOf(layout.folders, removeLabel));
  suggestions_->update(rowsOf(layout.suggestions, allowLabel));
  // changed() speaks for the three flags only; the lists have already been updated above.
  if (layout.enabled == enabled_ && layout.noFolderNote == noFolderNote_ && busy == busy_) return;
  enabled_ = layout.enabled;
  noFolderNote_ = layout.noFolderNote;
  busy_ = busy;
  emit changed();
}

void StartRowsFace::setAllowed(bool on) {
  if (!setup()) return;
  setup()->model().setStartAllowed(on);
  // Read back at once, as the setup face's modelChanged comes only on a later turn of the loop.
  update();
}

void StartRowsFace::remove(const QString& path) {
  if (!setup()) return;
  setup()->model().removeStartFolder(path.toStdString());
  update();
}

void StartRowsFace::addSuggestion(const QString& path) {
  if (!setup()) return;
  setup()->model().addStartFolder(path.toStdString());
  update();
}

void StartRowsFace::addFolder() {
  // Busy is checked before the panel opens, so the user does not choose a folder the model would
  // then ignore.
  if (setup() && !setup()->model().busy()) setup()->pickStartFolder();
}

}  // namespace velmo
