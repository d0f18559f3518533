// The cloud through the real path: the application's document client, the engine's messenger, the host's
// document database plug-in and the embedded backend in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <memory>

#include "core/async/wait.h"
#include "core/cloud/cloud_firestore.h"
#include "plugins/cloud_backend.h"
#include "plugins/cloud_document_database_plugin.h"
#include "tv_engine.h"

namespace tarnovella::testing {

template <class T>
T run(QCoro::Task<T> task) {
  // Spins the event loop until the task ends, so a test body can stay plain sequential code; each
  // call gets up to 60 seconds.
  return runUntilDone(std::move(task), std::chrono::seconds(60));
}

class CloudFixture : public ::testing::Test {
 protected:
  // A failed ASSERT leaves this method at once and skips the test body, but GoogleTest still calls
  // TearDown().
  void SetUp() override {
    ASSERT_TRUE(data.isValid() && files.isValid());
    // The backend is one instance shared by all tests in the process, so closing it and clearing
    // its faults keeps the previous test's state out of this one.
    qputenv("TV_CLOUD_DATA_DIR", data.path().toLocal8Bit());
    backend().close();
    backend().faults().clear();
    QFile icu(files.filePath("icudtl.dat"));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    icu.write("unicode");
    icu.close();
    ASSERT_TRUE(QDir(files.path()).mkpath("assets"));
    // These strings own the characters that `properties` points to, so they must outlive the
    // TvEngineCreate() call.
    const std::u16string assets = files.filePath("assets").toStdU16String();
    const std::u16string icuPath = files.filePath("icudtl.dat").toStdU16String();
    const std::u16string app = QString(TV_WORKSPACE_TEST_APP).toStdU16String();
    TvEngineProperties properties{};
    properties.assets_path = assets.c_str();
    properties.icu_data_path = icuPath.c_str();
    properties.app_library_path = app.c_str();
    engine = TvEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);
    controller = TvViewControllerCreate(320, 200, engine);
    ASSERT_NE(controller, nullptr);
    CloudDocumentDatabasePluginRegisterWithRegistrar(
        TvEngineGetPluginRegistrar(engine, "CloudDocumentDatabasePlugin"));
    // This is the path given to the engine as its application library. While that library is
    // loaded, dlopen() yields the same copy, so the functions found here see the messenger that
    // tarnovella_app_main() stored.
    void* library = dlopen(TV_WORKSPACE_TEST_APP, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    auto messengerOf = reinterpret_cast<TvMessengerRef (*)()>(dlsym(library, "workspace_test_app_messenger"));
    reset = reinterpret_cast<void (*)()>(dlsym(library, "workspace_test_app_reset"));
    ASSERT_TRUE(messengerOf && reset);
    // The messenger stays null until the library's entry point has run, so events are processed
    // for up to 5 seconds while waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return messengerOf() != nullptr; }, 5000));
    messenger = engine::Messenger(messengerOf());
    db = std::make_unique<CloudFirestore>(messenger);
  }

  // Lets go of things from the client down: database, messenger, the library's own reference, then
  // the view controller. The null checks cover a SetUp() that stopped early.
  void TearDown() override {
    db.reset();
    messenger = engine::Messenger();
    if (reset) reset();
    if (controller) TvViewControllerDestroy(std::exchange(controller, nullptr));
    engine = nullptr;
    backend().faults().clear();
    backend().faults().releaseHung();
    backend().close();
    // processEvents() does not deliver deferred deletes posted outside a running event loop, so
    // they are sent explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

  static cloud_plugins::CloudBackend& backend() { return cloud_plugins::CloudBackend::instance(); }

  // Returns only once the write has finished, so a following read() starts after it.
  void put(const QString& path, CloudMap data) { run(db->doc(path).set(std::move(data))); }
  DocumentSnapshot read(const QString& path) { return run(db->doc(path).get()); }

  QTemporaryDir data;
  QTemporaryDir files;
  TvEngineRef engine = nullptr;
  TvViewControllerRef controller = nullptr;
  void (*reset)() = nullptr;
  engine::Messenger messenger;
  std::unique_ptr<CloudFirestore> db;
};

}  // namespace tarnovella::testing
