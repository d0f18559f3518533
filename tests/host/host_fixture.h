// Shared set-up of the host's tests: engine inputs in a temporary folder with the test application library,
// and clean Windows-layer state around each test.
#pragma once

#include <windows.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine_project.h"
#include "tv_engine_testing.h"
#include "tv_win32_testing.h"

namespace tarnovella::testing {

template <typename Predicate>
bool waitFor(Predicate done, int milliseconds = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > milliseconds) return false;
    QTest::qWait(5);
  }
  return true;
}

// Hands posted window messages to their windows, as the program's loop does; false once the quit message came.
inline bool pumpPostedMessages() {
  while (win32::testing::hasPendingMessages()) {
    MSG message;
    if (!GetMessageW(&message, nullptr, 0, 0)) return false;
    DispatchMessageW(&message);
  }
  return true;
}

inline std::u16string wide(const QString& text) { return text.toStdU16String(); }

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(folder->isValid());
    QFile icu(folder->filePath(QStringLiteral("icudtl.dat")));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    icu.write("icu");
    icu.close();
    ASSERT_TRUE(QDir(folder->path()).mkpath(QStringLiteral("app_assets")));
    project.assetsPath = wide(folder->filePath(QStringLiteral("app_assets")));
    project.icuDataPath = wide(folder->filePath(QStringLiteral("icudtl.dat")));
    project.applicationLibraryPath = wide(QStringLiteral(TV_HOST_TEST_APP_PATH));
    resetLayer();
  }

  void TearDown() override {
    resetLayer();
    qunsetenv("TV_HOST_TEST_APP_NO_SCREEN");
  }

  static void resetLayer() {
    win32::testing::discardPendingMessages();
    win32::testing::clearCallLog();
    win32::testing::resetRegistry();
    win32::testing::clearScreenDpi();
    engine::testing::clearHandledMessages();
  }

  std::unique_ptr<QTemporaryDir> folder;
  EngineProject project{TEXT("data")};
};

}  // namespace tarnovella::testing
