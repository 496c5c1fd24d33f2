#pragma once
// What the tests of the app's windows on an X display share: turning the Qt loop until
// something holds, and finding a window's items by their objectName.

#include "tests/cli/RunProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QString>
#include <QtTest/QTest>

#include <chrono>
#include <vector>

namespace velmo::testing {

// Turns the Qt loop until `done` holds or the patience runs out.
template <typename Done>
bool turnUntil(Done done, std::chrono::milliseconds patience = programPatience) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > patience.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

// The first item under `root`, in tree order, with that objectName; null when there is none.
inline QQuickItem* itemNamed(QQuickItem* root, const QString& name) {
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) return child;
    if (QQuickItem* found = itemNamed(child, name)) return found;
  }
  return nullptr;
}

// Every item under `root` with that objectName, in tree order.
inline std::vector<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
  std::vector<QQuickItem*> out;
  for (QQuickItem* child : root->childItems()) {
    if (child->objectName() == name) out.push_back(child);
    for (QQuickItem* found : itemsNamed(child, name)) out.push_back(found);
  }
  return out;
}

}  // namespace velmo::testing
