#pragma once
// The settings window's selected section for its views: the sidebar reads and sets it, the
// window's title follows it. Over the Qt-free navigation, which it must not outlive.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstddef>

namespace velmo {

class SettingsNavigation;

class SettingsNavigationFace : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the settings window")
  // The raw value of the section.
  Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
  Q_PROPERTY(QString title READ title NOTIFY sectionChanged)

 public:
  explicit SettingsNavigationFace(SettingsNavigation& navigation, QObject* parent = nullptr);
  ~SettingsNavigationFace() override;

  QString section() const;
  QString title() const;
  // A section by raw value; an unknown one, or the one selected, changes nothing.
  Q_INVOKABLE void select(const QString& section);

  SettingsNavigation& navigation() const noexcept { return navigation_; }

 signals:
  void sectionChanged();

 private:
  SettingsNavigation& navigation_;
  std::size_t observer_ = 0;
};

}  // namespace velmo
