/*
 * Answers a device row's properties by looking the pairing and its last test up in the main model
 * on each read, so the object itself holds only the id and the time to draw for. A change of the
 * model's pairings or phone tests, of the id or of the time emits the one `changed` signal, and
 * the view's bindings then read the getters again. Status and testEnabled are judged at now_, not
 * at the real time, so a row ages only as setNow moves it on.
 */
#include "VelmoMacUI/Qt/Settings/DeviceRowFace.h"

#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Settings/SettingsDeviceRow.h"

#include <algorithm>
#include <chrono>

namespace velmo {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

Date dateOf(const QDateTime& time) { return Date(std::chrono::milliseconds(time.toMSecsSinceEpoch())); }

}  // namespace

DeviceRowFace::DeviceRowFace(MacModel& model, QObject* parent) : QObject(parent), model_(model) {
  for (const auto field : {MacModel::Field::pairings, MacModel::Field::phoneTests}) {
    // The callback captures this, so the destructor has to hand back each id kept here; one left
    // registered would emit on a destroyed object.
    observers_.push_back(model_.observe(field, [this] { emit changed(); }));
  }
}

DeviceRowFace::~DeviceRowFace() {
  for (const auto id : observers_) model_.stopObserving(id);
}

void DeviceRowFace::setPairingId(const QString& id) {
  if (pairingId_ == id) return;
  pairingId_ = id;
  emit changed();
}

void DeviceRowFace::setNow(const QDateTime& now) {
  if (now_ == now) return;
  now_ = now;
  emit changed();
}

namespace {

// The result points into the model's own list: read it at once and don't keep it, since a change
// of the pairings can leave it dangling. Null when no pairing has the id, from which found() and
// the empty texts follow.
const Pairing* pairingOf(const MacModel& model, const QString& id) {
  const std::string key = id.toStdString();
  const auto& pairings = model.pairings();
  const auto found = std::find_if(pairings.begin(), pairings.end(), [&](const Pairing& p) { return p.id == key; });
  return found == pairings.end() ? nullptr : &*found;
}

std::optional<SettingsDeviceRow::StatusLine> lineOf(const MacModel& model, const QString& id, const QDateTime& now) {
  return SettingsDeviceRow::statusLine(model.phoneTest(id.toStdString(), dateOf(now)));
}

}  // namespace

bool DeviceRowFace::found() const { return pairingOf(model_, pairingId_) != nullptr; }

QString DeviceRowFace::name() const {
  const Pairing* pairing = pairingOf(model_, pairingId_);
  return pairing ? q(pairing->name) : QString();
}

// For a pairing that is gone name() is empty, so the symbol is then chosen from an empty name;
// testHelp does the same.
QString DeviceRowFace::symbol() const { return q(SettingsDeviceRow::symbol(name().toStdString())); }

QString DeviceRowFace::date() const {
  const Pairing* pairing = pairingOf(model_, pairingId_);
  return pairing ? q(SettingsDeviceRow::pairingDate(pairing->createdAt)) : QString();
}

QString DeviceRowFace::statusText() const {
  const auto line = lineOf(model_, pairingId_, now_);
  return line ? q(line->text) : QString();
}

QString DeviceRowFace::statusSymbol() const {
  const auto line = lineOf(model_, pairingId_, now_);
  return line ? q(line->symbol) : QString();
}

DeviceRowFace::Colour DeviceRowFace::statusColour() const {
  const auto line = lineOf(model_, pairingId_, now_);
  if (!line) return Colour::secondary;
  using C = SettingsDeviceRow::StatusLine::Colour;
  switch (line->colour) {
    case C::green: return Colour::green;
    case C::orange: return Colour::orange;
    case C::secondary: break;
  }
  return Colour::secondary;
}

bool DeviceRowFace::testEnabled() const { return model_.canSendTest(pairingId_.toStdString(), dateOf(now_)); }
QString DeviceRowFace::testHelp() const { return q(SettingsDeviceRow::testHelp(name().toStdString())); }

void DeviceRowFace::sendTest() { model_.sendTest(pairingId_.toStdString()); }

}  // namespace velmo
