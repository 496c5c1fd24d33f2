/*
 * Shows one glyph and an optional count on whichever surface the constructor picked. show() stores
 * the count and tone and hands the frames to the stepper, and the timer moves the stepper on; both
 * end in draw(), which pushes the current frame to that surface. Clicks on either surface come out
 * as activated().
 */
#include "VelmoBridge/TrayPresence.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QUrl>

namespace velmo {
namespace {

constexpr const char* productName = "Velmo Dassik";

QString frameName(const MenuBarFrame& frame) {
  if (frame.type == MenuBarFrame::Type::wave) return QStringLiteral("wave%1").arg(frame.step);
  return QString::fromUtf8(rawValue(frame.kind).data());
}

}  // namespace

TrayPresence::TrayPresence(QQmlEngine& engine, QObject* parent) : QObject(parent) {
  animation_.setInterval(static_cast<int>(MenuBarAnimation::interval.count()));
  connect(&animation_, &QTimer::timeout, this, [this] {
    steps_.tick();
    draw();
  });
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) emit activated();
    });
  } else {
    QQmlComponent component(&engine);
    component.setData("import Velmo.UI\nTrayLabel {}\n", QUrl());
    QObject* made = component.create();
    label_ = qobject_cast<QQuickWindow*>(made);
    // The holder owns whatever the component made, even an object that is no window; label_ only
    // points into it.
    labelHolder_.reset(made);
    if (label_) {
      // Connected by name, because clicked() comes from the QML type and QQuickWindow has no such
      // member to point at.
      connect(label_, SIGNAL(clicked()), this, SIGNAL(activated()));
      if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // On a screen whose free area is 1920 wide from 0, right() is 1919, so the label starts at
        // x 1799.
        label_->setPosition(area.right() - 120, area.top() + 4);
      }
    } else {
      qWarning("velmo-dassik: the label window could not be made: %s", qPrintable(component.errorString()));
    }
  }
  draw();
  if (tray_) tray_->show();
  if (label_) label_->show();
}

TrayPresence::~TrayPresence() = default;

void TrayPresence::show(const MenuBarIcon& icon, const AppearanceSettings::Values& look) {
  count_ = icon.count;
  using Tone = MenuBarGlyphs::TrayTone;
  // Dark wins if both flags are set.
  tone_ = look.dark ? Tone::dark : look.prefersLight ? Tone::light : Tone::unknown;
  if (steps_.show(MenuBarAnimation::frames(icon, !look.animations))) {
    if (steps_.animates()) {
      // start() on a running timer begins its interval again, so it is called only when
      // steps_.show() returns true.
      animation_.start();
    } else {
      animation_.stop();
    }
  }
  draw();
}

void TrayPresence::draw() {
  const MenuBarFrame frame = steps_.current();
  // A count of 3 adds ": 3" to the name; zero is shown too, and only an absent count leaves the
  // name alone.
  const QString tip = count_ ? QStringLiteral("%1: %2").arg(productName).arg(*count_) : QString(productName);
  if (tray_) {
    // Tray hosts show a square image only: the count goes into the tooltip.
    tray_->setIcon(QIcon(QPixmap::fromImage(trayImage())));
    tray_->setToolTip(tip);
  }
  if (label_) {
    label_->setProperty("frame", frameName(frame));
    label_->setProperty("count", count_ ? QString::number(*count_) : QString());
    label_->setProperty("accessibleName", tip);
  }
}

QImage TrayPresence::trayImage() const { return MenuBarGlyphs::forTray(MenuBarGlyphs::image(steps_.current()), tone_); }

QPoint TrayPresence::anchor() const {
  if (tray_) {
    const QRect icon = tray_->geometry();
    // label_ is null whenever tray_ is set, so a tray icon without usable geometry falls through
    // to the pointer.
    if (icon.isValid() && !icon.isEmpty()) return {icon.center().x(), icon.bottom()};
  }
  if (label_) return {label_->x() + label_->width() / 2, label_->y() + label_->height()};
  return QCursor::pos();
}

}  // namespace velmo
