#pragma once
// The entry of a PNG test program (QTest, or GoogleTest with a Qt application): offscreen, the software scene graph, and one font on every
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

// The same for a GoogleTest program; gtest/gtest.h must come before it.
#define VELMO_GTEST_QT_MAIN()                                             \
  int main(int argc, char** argv) {                                       \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);         \
    QGuiApplication application(argc, argv);                              \
    QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));       \
    ::testing::InitGoogleTest(&argc, argv);                               \
    return RUN_ALL_TESTS();                                               \
  }
