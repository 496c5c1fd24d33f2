#pragma once
// The app's model as the request cards read it: the pending requests as a list keyed by id,
// the requests whose answer is on its way, the keyboard target, one shared one-second clock
// for the cards' time lines, and the answer operation.
//
// Lives on the main thread with the model, which must outlive it.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <cstddef>
#include <vector>

namespace velmo {

class MacModel;
class PendingRequestList;

class ModelFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("the app makes the one face over its model")

  Q_PROPERTY(velmo::PendingRequestList* pending READ pending CONSTANT)
  // The ids whose answer is on its way.
  Q_PROPERTY(QStringList answering READ answering NOTIFY answeringChanged)
  // The id of the card that takes the shortcuts; empty for none.
  Q_PROPERTY(QString keyboardTarget READ keyboardTarget NOTIFY keyboardTargetChanged)
  // The shared clock: the current time, moved on once a second while requests pend.
  Q_PROPERTY(QDateTime clock READ clock NOTIFY clockChanged)
  // A fixed time every card shows its times at (tests and previews); invalid for none.
  Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)

 public:
  explicit ModelFace(MacModel& model, QObject* parent = nullptr);
  ~ModelFace() override;

  PendingRequestList* pending() const { return pending_; }
  QStringList answering() const { return answering_; }
  QString keyboardTarget() const { return keyboardTarget_; }
  QDateTime clock() const { return clock_; }
  QDateTime now() const { return now_; }
  void setNow(const QDateTime& now);

  // A decision ("allow", "deny", "allow_always"; empty for none) and a text (null for none).
  // Returns at once; `answered` tells the result (MacModel::AnswerResult's raw value).
  Q_INVOKABLE void answer(const QString& id, const QString& decision, const QVariant& text);
  Q_INVOKABLE bool isAnswering(const QString& id) const { return answering_.contains(id); }

  // Moves the shared clock on to the current time, as each second does.
  void tick();

  MacModel& model() const { return model_; }

 signals:
  void answeringChanged();
  void keyboardTargetChanged();
  void clockChanged();
  void nowChanged();
  void answered(const QString& id, const QString& result);

 private:
  void updatePending();
  void updateAnswering();
  // The clock runs only while a card shows its times without a fixed now.
  void updateClock();

  MacModel& model_;
  std::vector<std::size_t> observers_;
  PendingRequestList* pending_;
  QStringList answering_;
  QString keyboardTarget_;
  QDateTime clock_;
  QDateTime now_;
  QTimer timer_;
};

}  // namespace velmo
