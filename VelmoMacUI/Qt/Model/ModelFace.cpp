/*
 * Mirrors the model's pending requests and running answers into Qt properties and sends the cards'
 * answers back. The constructor observes the model and then fills the values once from its current
 * state. Later changes come through the update methods, which signal the keyboard target and the
 * answering ids only when they differ. The pending list and a fixed now together decide whether
 * the one-second timer runs.
 */
#include "VelmoMacUI/Qt/Model/ModelFace.h"

#include "VelmoMacUI/Card/MacRequestCard.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoMacUI/Qt/Card/PendingRequestList.h"

#include <QPointer>

namespace velmo {
namespace {

ModelFace::Answer answerOf(MacModel::AnswerResult result) {
  using R = MacModel::AnswerResult;
  switch (result) {
    case R::applied: return ModelFace::Answer::applied;
    case R::alreadyResolved: return ModelFace::Answer::alreadyResolved;
    case R::notFound: return ModelFace::Answer::notFound;
    case R::invalid: return ModelFace::Answer::invalid;
    case R::failed: break;
  }
  return ModelFace::Answer::failed;
}

}  // namespace

ModelFace::ModelFace(MacModel& model, QObject* parent)
    : QObject(parent), model_(model), pending_(new PendingRequestList(this)), clock_(QDateTime::currentDateTimeUtc()) {
  observers_.push_back(model_.observe(MacModel::Field::pending, [this] { updatePending(); }));
  observers_.push_back(model_.observe(MacModel::Field::answering, [this] { updateAnswering(); }));
  timer_.setInterval(1000);
  timer_.setTimerType(Qt::CoarseTimer);
  connect(&timer_, &QTimer::timeout, this, &ModelFace::tick);
  updatePending();
  updateAnswering();
  watchPanelFields();
}

ModelFace::~ModelFace() {
  // The callbacks capture this, so they must be gone before the face is.
  for (const std::size_t id : observers_) model_.stopObserving(id);
}

void ModelFace::setNow(const QDateTime& now) {
  if (now == now_) return;
  now_ = now;
  updateClock();
  emit nowChanged();
}

void ModelFace::tick() {
  clock_ = QDateTime::currentDateTimeUtc();
  emit clockChanged();
}

void ModelFace::updateClock() {
  const bool running = !now_.isValid() && !model_.pending().empty();
  // Leaves a running timer alone, so further requests don't restart its second.
  if (running == timer_.isActive()) return;
  if (running) {
    // The clock stood still while the timer was stopped; this brings it up to date at once instead
    // of a second later.
    tick();
    timer_.start();
  } else {
    timer_.stop();
  }
}

void ModelFace::answer(const QString& id, const QString& decision, const QVariant& text) {
  std::optional<VelmoAnswer::Decision> parsed;
  if (!decision.isEmpty()) {
    parsed = fromRawValue<VelmoAnswer::Decision>(decision.toStdString());
    // An unknown word is answered as invalid without reaching the model; an empty one goes on as
    // no decision.
    if (!parsed) {
      emit answered(id, Answer::invalid);
      return;
    }
  }
  std::optional<std::string> typed;
  if (!text.isNull()) typed = text.toString().toStdString();
  // The result may come after the face is destroyed; the QPointer is then null and the result is
  // dropped.
  model_.answer(id.toStdString(), parsed, std::move(typed), [face = QPointer(this), id](MacModel::AnswerResult result) {
    if (face) emit face->answered(id, answerOf(result));
  });
}

void ModelFace::updatePending() {
  // The list comes first, so handlers of keyboardTargetChanged see the new requests.
  pending_->update(model_.pending());
  updateClock();
  const auto target = MacCardKeys::target(model_.pending());
  const QString id = target ? QString::fromStdString(*target) : QString();
  if (id == keyboardTarget_) return;
  keyboardTarget_ = id;
  emit keyboardTargetChanged();
}

void ModelFace::updateAnswering() {
  QStringList ids;
  for (const auto& id : model_.answering()) ids << QString::fromStdString(id);
  if (ids == answering_) return;
  answering_ = ids;
  emit answeringChanged();
}

}  // namespace velmo
