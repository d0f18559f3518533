// A test fixture with the real cloud behind the application's clients: an engine with the host's three cloud
// plug-ins, the application-side messenger (also set as the AppContext's, so CloudFirestore::instance() and
// CloudStorage::instance() work), and the embedded backend in a temporary data folder. Steer the backend
// with faults(): calls can fail, hang or slow down, by operation and by path prefix.
//
// In a test area's CMakeLists.txt:  tv_use_cloud_backend(test_<area>); include "support/cloud_channel_fixture.h".
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <optional>
#include <string>

#include "core/async/wait.h"
#include "core/cloud/cloud_values.h"
#include "core/config/app_context.h"
#include "plugins/cloud_backend.h"
#include "support/tasks.h"
#include "tarnovella/engine/channels.h"
#include "tv_engine.h"

namespace tarnovella::testing {

class CloudChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Ends the engine as the host does when the window closes; the backend stays.
  void destroyEngine();
  // Puts the plug-ins on the remote backend with these stores' options, before anything reaches a store
  // (support/document_service.h and support/fake_file_store.h give them); TearDown closes it again.
  void useRemoteBackend(cloud::RemoteDocumentStore::Options documents, cloud::RemoteObjectStore::Options files);

  static cloud::FaultInjector& faults() { return cloud_plugins::CloudBackend::instance().faults(); }

  // A raw request, as a careless or hostile sender could make it.
  engine::ChannelResult request(const std::string& channel, const CloudList& args);

  QTemporaryDir data;
  QTemporaryDir files;
  TvEngineRef engine = nullptr;
  TvViewControllerRef controller = nullptr;
  void (*reset)() = nullptr;
  engine::Messenger messenger;
};

}  // namespace tarnovella::testing
