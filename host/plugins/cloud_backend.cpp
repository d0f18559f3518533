#include "cloud_backend.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

namespace tarnovella::cloud_plugins {

CloudBackend& CloudBackend::instance() {
  static CloudBackend backend;
  return backend;
}

std::string CloudBackend::dataFolder() {
  const QByteArray overridden = qgetenv("TV_CLOUD_DATA_DIR");
  if (!overridden.isEmpty()) return QDir(QString::fromLocal8Bit(overridden)).absolutePath().toStdString();
  return (QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/cloud").toStdString();
}

uint16_t CloudBackend::httpPort() {
  bool ok = false;
  const int port = qEnvironmentVariableIntValue("TV_CLOUD_HTTP_PORT", &ok);
  return ok && port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
}

cloud::Result<cloud::EmbeddedDocumentStore*> CloudBackend::documents() {
  std::lock_guard lock(mutex_);
  if (!documents_) {
    cloud::EmbeddedDocumentStore::Options options;
    options.folder = dataFolder() + "/documents";
    options.faults = faults_;
    auto store = cloud::EmbeddedDocumentStore::open(options);
    if (!store) return std::unexpected(store.error());
    documents_ = std::move(*store);
  }
  return documents_.get();
}

cloud::Result<cloud::EmbeddedObjectStore*> CloudBackend::objects() {
  std::lock_guard lock(mutex_);
  if (!objects_) {
    cloud::EmbeddedObjectStore::Options options;
    options.folder = dataFolder() + "/storage";
    options.httpPort = httpPort();
    options.faults = faults_;
    auto store = cloud::EmbeddedObjectStore::open(options);
    if (!store) return std::unexpected(store.error());
    objects_ = std::move(*store);
  }
  return objects_.get();
}

void CloudBackend::close() {
  std::unique_ptr<cloud::EmbeddedDocumentStore> documents;
  std::unique_ptr<cloud::EmbeddedObjectStore> objects;
  {
    std::lock_guard lock(mutex_);
    documents = std::move(documents_);
    objects = std::move(objects_);
  }
}

}  // namespace tarnovella::cloud_plugins
