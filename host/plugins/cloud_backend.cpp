#include "cloud_backend.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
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
    options.faults = faults_;
    // Download addresses are stored in documents and must still work at the next start: without a port
    // setting the store takes the port it had last time, and any free one only when that is taken.
    const QString portFile = QString::fromStdString(options.folder) + "/http_port";
    options.httpPort = httpPort();
    const bool remembered = options.httpPort == 0;
    if (remembered) {
      QFile file(portFile);
      if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int port = QString::fromLatin1(file.readAll()).trimmed().toInt(&ok);
        if (ok && port > 1024 && port < 65536) options.httpPort = static_cast<uint16_t>(port);
      }
    }
    auto store = cloud::EmbeddedObjectStore::open(options);
    if (!store && remembered && options.httpPort != 0) {
      options.httpPort = 0;
      store = cloud::EmbeddedObjectStore::open(options);
    }
    if (!store) return std::unexpected(store.error());
    objects_ = std::move(*store);
    if (remembered) {
      QSaveFile file(portFile);
      if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(objects_->httpPort()));
        file.commit();
      }
    }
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
