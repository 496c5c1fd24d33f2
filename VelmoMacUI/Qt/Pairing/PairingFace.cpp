#include "VelmoMacUI/Qt/Pairing/PairingFace.h"

#include "VelmoMacUI/MenuBar/MacL10nCommon.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Kit/VelmoImages.h"

namespace velmo {

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PairingFace::PairingFace(MacModel& model, OnClose onClose, QObject* parent)
    : QObject(parent), model_(model), onClose_(std::move(onClose)) {
  showImage();
  observers_.push_back(model_.observe(MacModel::Field::pairingImage, [this] {
    showImage();
    emit pairingChanged();
  }));
  observers_.push_back(model_.observe(MacModel::Field::pairingError, [this] { emit pairingChanged(); }));
}

PairingFace::~PairingFace() {
  for (const std::size_t id : observers_) model_.stopObserving(id);
  VelmoImages::drop(image_);
}

// Every new code gets a source of its own, so the views never show a cached older one.
void PairingFace::showImage() {
  VelmoImages::drop(image_);
  image_.clear();
  if (const auto& image = model_.pairingImage()) image_ = VelmoImages::hold(*image);
}

QString PairingFace::error() const {
  const auto& error = model_.pairingError();
  return error ? text(*error) : QString();
}

QString PairingFace::title() const { return text(MacL10n::pairingWindowTitle()); }
QString PairingFace::nameLabel() const { return text(MacL10n::pairingNameLabel()); }
QString PairingFace::defaultName() const { return QStringLiteral("iPhone"); }
QString PairingFace::showQRCode() const { return text(MacL10n::showQRCode()); }
QString PairingFace::cancel() const { return text(MacL10n::cancel()); }
QString PairingFace::close() const { return text(MacL10n::close()); }
QString PairingFace::explanation() const { return text(MacL10n::pairingExplanation()); }
QString PairingFace::lanHint() const { return text(MacL10n::pairingLANHint()); }
QString PairingFace::vanishes() const { return text(MacL10n::pairingVanishes()); }

void PairingFace::create(const QString& name) { model_.startPairing(name.toStdString()); }

void PairingFace::dismiss() {
  if (onClose_) onClose_();
}

}  // namespace velmo
