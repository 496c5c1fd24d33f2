#pragma once
// The entry of a PNG test program: offscreen, the software scene graph, and one font on every
// machine, before the application starts.

#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest/QTest>

#define VELMO_PNG_MAIN(TestClass)                                         \
  int main(int argc, char** argv) {                                       \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);         \
    QGuiApplication application(argc, argv);                              \
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));       \
    TestClass test;                                                       \
    return QTest::qExec(&test, argc, argv);                               \
  }
