#include "support/cloud_channel_fixture.h"

#include <dlfcn.h>

#include "core/cloud/download_addresses.h"
#include "core/services/unrecorded_uploads.h"
#include "plugins/cloud_app_core_plugin.h"
#include "plugins/cloud_document_database_plugin.h"
#include "plugins/cloud_file_store_plugin.h"

namespace tarnovella::testing {

void CloudChannelFixture::SetUp() {
  ASSERT_TRUE(data.isValid() && files.isValid());
  qputenv("TV_CLOUD_DATA_DIR", data.path().toLocal8Bit());
  cloud_plugins::CloudBackend::instance().close();
  faults().clear();
  UnrecordedUploads::instance().resetForTesting(data.filePath("unrecorded_uploads"));
  download_addresses::forgetForTesting();

  QFile icu(files.filePath("icudtl.dat"));
  ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
  icu.write("unicode");
  icu.close();
  ASSERT_TRUE(QDir(files.path()).mkpath("assets"));
  const std::u16string assets = files.filePath("assets").toStdU16String();
  const std::u16string icuPath = files.filePath("icudtl.dat").toStdU16String();
  const std::u16string app = QString(TV_CLOUD_TEST_APP).toStdU16String();
  TvEngineProperties properties{};
  properties.assets_path = assets.c_str();
  properties.icu_data_path = icuPath.c_str();
  properties.app_library_path = app.c_str();
  engine = TvEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);
  controller = TvViewControllerCreate(320, 200, engine);
  ASSERT_NE(controller, nullptr);
  CloudDocumentDatabasePluginRegisterWithRegistrar(TvEngineGetPluginRegistrar(engine, "CloudDocumentDatabasePlugin"));
  CloudAppCorePluginRegisterWithRegistrar(TvEngineGetPluginRegistrar(engine, "CloudAppCorePlugin"));
  CloudFileStorePluginRegisterWithRegistrar(TvEngineGetPluginRegistrar(engine, "CloudFileStorePlugin"));

  void* library = dlopen(TV_CLOUD_TEST_APP, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr);
  auto messengerOf = reinterpret_cast<TvMessengerRef (*)()>(dlsym(library, "cloud_test_app_messenger"));
  reset = reinterpret_cast<void (*)()>(dlsym(library, "cloud_test_app_reset"));
  ASSERT_TRUE(messengerOf && reset);
  reset();
  ASSERT_TRUE(QTest::qWaitFor([&] { return messengerOf() != nullptr; }, 5000));
  messenger = engine::Messenger(messengerOf());
  AppContext::setMessenger(messenger);
}

void CloudChannelFixture::TearDown() {
  destroyEngine();
  faults().clear();
  faults().releaseHung();
  cloud_plugins::CloudBackend::instance().close();
  UnrecordedUploads::instance().resetForTesting(data.filePath("unrecorded_uploads"));
  download_addresses::forgetForTesting();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

void CloudChannelFixture::destroyEngine() {
  AppContext::setMessenger(engine::Messenger());
  messenger = engine::Messenger();
  if (reset) reset();
  if (controller) TvViewControllerDestroy(std::exchange(controller, nullptr));
  engine = nullptr;
}

void CloudChannelFixture::useRemoteBackend(cloud::RemoteDocumentStore::Options documents,
                                           cloud::RemoteObjectStore::Options files) {
  cloud_plugins::BackendChoice choice;
  choice.remote = true;
  choice.documents = std::move(documents);
  choice.files = std::move(files);
  const auto chosen = cloud_plugins::CloudBackend::instance().choose(std::move(choice));
  ASSERT_TRUE(chosen) << chosen.error().message;
}

engine::ChannelResult CloudChannelFixture::request(const std::string& channel, const CloudList& args) {
  std::optional<engine::ChannelResult> result;
  engine::RequestChannel(messenger, channel, cloudChannelCodec()).send(args, [&](engine::ChannelResult r) {
    result = std::move(r);
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000)) << channel;
  return result.value_or(std::unexpected(engine::PlatformError{"test", "no answer", {}}));
}

}  // namespace tarnovella::testing
