// An engine over a temporary data folder, for the engine's tests.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <functional>
#include <string>

#include "tarnovella/engine/messenger.h"
#include "tv_app.h"
#include "tv_engine.h"

namespace tarnovella::engine::test {

// Once a view controller has been made over an engine, the engine belongs to it: destroying the
// controller ends the engine too, so a test that destroys the controller itself also clears
// engine_.
class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile icu(dir_.filePath("icudtl.dat"));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    icu.write("unicode");
    icu.close();
    ASSERT_TRUE(QDir(dir_.path()).mkpath("assets"));
  }

  void TearDown() override {
    if (controller_) TvViewControllerDestroy(controller_);
    if (engine_) TvEngineDestroy(engine_);
    // Lets the engines' deferred deletions run before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  static std::u16string wide(const QString& text) { return text.toStdU16String(); }

  std::u16string path(const QString& name) const { return wide(dir_.filePath(name)); }

  // An engine whose application library is `appLibrary` (absolute), not yet taken over.
  TvEngineRef createEngine(const QString& appLibrary = {}, const char* entry = nullptr,
                           std::vector<const char*> arguments = {}) {
    // The strings are held in locals because the properties carry bare pointers into them; taking
    // c_str() of a temporary would leave those pointers dangling before TvEngineCreate reads them.
    const auto assets = path("assets");
    const auto icu = path("icudtl.dat");
    // Nothing creates missing.so, yet TvEngineCreate still succeeds with it; the failure shows
    // only when a view controller takes the engine over.
    const auto app = wide(appLibrary.isEmpty() ? dir_.filePath("missing.so") : appLibrary);
    TvEngineProperties properties{};
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icu.c_str();
    properties.app_library_path = app.c_str();
    properties.entry_point = entry;
    properties.entry_argument_count = static_cast<int>(arguments.size());
    properties.entry_arguments = arguments.data();
    engine_ = TvEngineCreate(&properties);
    return engine_;
  }

  void destroyEngine() {
    // The members are nulled as they are destroyed, so TearDown finds nothing left to end.
    if (controller_) {
      TvViewControllerDestroy(std::exchange(controller_, nullptr));
      engine_ = nullptr;
    } else if (engine_) {
      TvEngineDestroy(std::exchange(engine_, nullptr));
    }
  }

  Messenger platform() const { return Messenger(TvEngineGetMessenger(engine_)); }

  // Keeps the event loop turning while it polls, so queued messages and frames can arrive; gives
  // false after 5000 ms.
  static bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }

  // The test application library, as the engine loaded it.
  static void* testApp() { return dlopen(TV_ENGINE_TEST_APP, RTLD_NOW | RTLD_LOCAL); }
  template <typename F>
  static F testAppSymbol(const char* name) {
    // The handle is not closed again, which keeps the library and its static log readable after
    // the engine is gone.
    void* handle = testApp();
    return handle ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
  }
  static std::string testAppLog() {
    auto get = testAppSymbol<const char* (*)()>("engine_test_app_log");
    return get ? get() : "";
  }
  static void resetTestApp() {
    if (auto reset = testAppSymbol<void (*)()>("engine_test_app_reset")) reset();
  }
  static Messenger testAppMessenger() {
    auto get = testAppSymbol<TvMessengerRef (*)()>("engine_test_app_messenger");
    return Messenger(get ? get() : nullptr);
  }

  // Engine and view controller with the test application started.
  void startTestApp(const char* entry = nullptr, std::vector<const char*> arguments = {}) {
    // The log is static in the library and outlives a test; without the reset an old "args=" line
    // would satisfy the wait below at once.
    resetTestApp();
    ASSERT_NE(createEngine(TV_ENGINE_TEST_APP, entry, std::move(arguments)), nullptr);
    controller_ = TvViewControllerCreate(320, 200, engine_);
    ASSERT_NE(controller_, nullptr);
    // The entry runs from the event loop, after the controller's creation has returned.
    ASSERT_TRUE(waitFor([] { return testAppLog().find("args=") != std::string::npos; }));
  }

  QTemporaryDir dir_;
  TvEngineRef engine_ = nullptr;
  TvViewControllerRef controller_ = nullptr;
};

}  // namespace tarnovella::engine::test
