/*
 * Hands the model's pairing offer to the view as Qt strings and passes the view's calls back. Two
 * observers on the model end in pairingChanged: the image is held here under a source string,
 * while the error is read from the model on each call.
 */
#include "VelmoMacUI/Qt/Pairing/PairingFace.h"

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
    // The source is swapped before the signal, so a binding that rereads image gets the new one.
    showImage();
    emit pairingChanged();
  }));
  observers_.push_back(model_.observe(MacModel::Field::pairingError, [this] { emit pairingChanged(); }));
}

PairingFace::~PairingFace() {
  // The callbacks capture this, so they leave the model before the members they use are gone.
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

void PairingFace::create(const QString& name) { model_.startPairing(name.toStdString()); }

void PairingFace::dismiss() {
  if (onClose_) onClose_();
}

}  // namespace velmo
