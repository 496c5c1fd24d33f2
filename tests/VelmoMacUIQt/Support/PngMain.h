#pragma once
// The entry of a PNG test program: offscreen, the software scene graph, and one font on every
// machine, before the application starts.

#include <QFont>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QtTest/QTest>

// The application of the program, started as every view test starts it.
#define VELMO_PNG_APPLICATION(argc, argv)                                                      \
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
  QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);                               \
  QGuiApplication application(argc, argv);                                                    \
  QGuiApplication::setFont(QFont(QStringLiteral("DejaVu Sans")))

#define VELMO_PNG_MAIN(TestClass)                 \
  int main(int argc, char** argv) {               \
    VELMO_PNG_APPLICATION(argc, argv);            \
    TestClass test;                               \
    return QTest::qExec(&test, argc, argv);       \
  }

// The same for a GoogleTest program (which includes gtest itself).
#define VELMO_PNG_GTEST_MAIN()                    \
  int main(int argc, char** argv) {               \
    VELMO_PNG_APPLICATION(argc, argv);            \
    ::testing::InitGoogleTest(&argc, argv);       \
    return RUN_ALL_TESTS();                       \
  }
