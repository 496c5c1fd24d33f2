/*
 * Hosts one QML view at a time in a window fitted around it, renders it in light and dark, and
 * lets tests find items, sample pixels and move the mouse. A view must be shown before fitting or
 * grabbing, because both read the current item. Engine, appearance and window last as long as the
 * stage, so settings carry over from one view to the next. Setup failures abort the program, while
 * a failed save is only reported.
 */
#include "tests/VelmoMacUIQt/Support/PngStage.h"

#include "VelmoAgentLogos/AgentLogos.h"
#include "VelmoMacUI/Qt/Kit/Theme.h"
#include "VelmoMacUI/Qt/Kit/UIKit.h"

#include <QDir>
#include <QtMath>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace velmo::testing {
namespace {

// Built on first use and shared by all stages that bring no logos of their own.
const AgentLogos& sourceLogos() {
  static AgentLogos logos(AgentLogos::installedFolders(), [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });
  return logos;
}

QQuickItem* create(QQmlEngine& engine, const QString& qml, QQuickItem* parent) {
  QQmlComponent component(&engine);
  component.setData(("import QtQuick\nimport QtQuick.Layouts\nimport Velmo.UI\n" + qml).toUtf8(), QUrl("qrc:/png-test.qml"));
  QObject* made = component.create();
  auto* item = qobject_cast<QQuickItem*>(made);
  if (!item) {
    std::fprintf(stderr, "cannot make the view: %s\n", qPrintable(component.errorString()));
    std::abort();
  }
  // The visual parent puts the item in the scene; the QObject parent below owns it. Setting one
  // does not set the other.
  item->setParentItem(parent);
  item->setParent(parent);
  return item;
}

Theme& themeOf(QQmlEngine& engine) {
  const int type = qmlTypeId("Velmo.UI", 1, 0, "Theme");
  auto* theme = engine.singletonInstance<Theme*>(type);
  if (!theme) std::abort();
  return *theme;
}

}  // namespace

PngStage::PngStage(QString test, const AgentLogos* logos) : test_(std::move(test)) {
  UIKit::install(engine_, appearance_, logos ? *logos : sourceLogos());
  window_.setColor(Qt::transparent);
  backdrop_ = create(engine_, "PanelBackground {}", window_.contentItem());
  window_.resize(64, 64);
  window_.show();
  if (!QTest::qWaitForWindowExposed(&window_)) std::abort();
}

PngStage::~PngStage() {
  // The item is a child of the backdrop, so it goes first; the other order would delete it twice.
  delete item_;
  delete backdrop_;
}

QQuickItem* PngStage::show(const QString& qml, MacSurface surface, int margin) {
  delete item_;
  margin_ = margin;
  // Set before the view is created, so its bindings see this surface from their first evaluation.
  themeOf(engine_).setSurfaceOverride(QString::fromUtf8(rawValue(surface).data()));
  item_ = create(engine_, qml, backdrop_);
  item_->setPosition(QPointF(margin, margin));
  leave();
  fit();
  return item_;
}

// Resizing can change the layout and so the wanted size, hence the repeat; three rounds bound it
// if the size never settles.
void PngStage::fit() {
  // Laid out once, then the window takes the view's size with the margin around it.
  for (int round = 0; round < 3; ++round) {
    window_.grabWindow();
    // Fractions round up so no edge is cut: a 100.5 by 40 view with margin 10 needs 121 by 60.
    const QSize size(qCeil(item_->width()) + 2 * margin_, qCeil(item_->height()) + 2 * margin_);
    if (size == window_.size()) break;
    backdrop_->setSize(size);
    window_.resize(size);
    QCoreApplication::processEvents();
  }
}

QImage PngStage::grab(bool dark) {
  // Starts from the current values so that only the dark flag changes. The change stays in force
  // after the grab.
  AppearanceSettings::Values values = appearance_.current();
  values.dark = dark;
  appearance_.set(values);
  fit();
  return window_.grabWindow();
}

PngStage::Shot PngStage::shoot(const QString& caseName) {
  // Braces evaluate left to right, so light is taken first and the stage is left dark.
  Shot shot{grab(false), grab(true)};
  const QString folder = PngStage::folder() + "/" + test_;
  QDir().mkpath(folder);
  const QString suffix = QStringLiteral("@%1x.png").arg(scale());
  const bool saved = shot.light.save(folder + "/" + caseName + "-light" + suffix) &&
                     shot.dark.save(folder + "/" + caseName + "-dark" + suffix);
  if (!saved) std::fprintf(stderr, "cannot save %s in %s\n", qPrintable(caseName), qPrintable(folder));
  return shot;
}

QQuickItem* PngStage::find(const QString& objectName) const {
  const auto all = findAll(objectName);
  return all.isEmpty() ? nullptr : all.first();
}

QList<QQuickItem*> PngStage::findAll(const QString& objectName) const {
  QList<QQuickItem*> out;
  // Visits a parent before its children, starting with the shown view itself, so find() prefers
  // the outermost match on a branch.
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (item->objectName() == objectName) out.append(item);
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  if (item_) walk(item_);
  return out;
}

QColor PngStage::pixel(const QImage& image, const QQuickItem* item, QPointF at) const {
  // Takes a point in the item's own coordinates, while the image counts device pixels. At ratio 2,
  // scene point (15.5, 12) reads pixel (31, 24).
  const QPointF scene = item->mapToScene(at);
  const qreal ratio = window_.devicePixelRatio();
  return image.pixelColor(qFloor(scene.x() * ratio), qFloor(scene.y() * ratio));
}

void PngStage::hover(const QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseMove(&window_, centre.toPoint());
  QCoreApplication::processEvents();
}

void PngStage::click(const QQuickItem* item) {
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&window_, Qt::LeftButton, {}, centre.toPoint());
  QCoreApplication::processEvents();
}

void PngStage::leave() {
  // Within the margin, clear of the view (QTest takes the point (0, 0) for the window's centre).
  // Moved twice: a move to where the pointer already is may not reach the view.
  QTest::mouseMove(&window_, QPoint(2, 2));
  QTest::mouseMove(&window_, QPoint(1, 1));
  QCoreApplication::processEvents();
}

int PngStage::scale() const { return qRound(window_.devicePixelRatio()); }

QString PngStage::folder() {
  // A variable that is set but empty counts as unset and falls back to the compiled-in folder.
  const QString fromEnvironment = qEnvironmentVariable("VELMO_PNG_DIR");
  return fromEnvironment.isEmpty() ? QStringLiteral(VELMO_PNG_DEFAULT_DIR) : fromEnvironment;
}

// Each channel is compared by itself, with the tolerance included; alpha is ignored.
bool near(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Blends by the top colour's alpha and treats the bottom as opaque: white at alpha 0.25 over black
// gives 0.25 in each channel.
QColor over(const QColor& top, const QColor& bottom) {
  const double a = top.alphaF();
  const auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
  return QColor::fromRgbF(mix(top.redF(), bottom.redF()), mix(top.greenF(), bottom.greenF()),
                          mix(top.blueF(), bottom.blueF()));
}

}  // namespace velmo::testing
