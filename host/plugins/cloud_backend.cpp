#include "cloud_backend.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <cstdlib>
#include <thread>

namespace tarnovella::cloud_plugins {

CloudBackend& CloudBackend::instance() {
  // Never destroyed: the stores close when the engine ends, while the event loop runs (their threads need it to
  // stop), and nothing of them is left for the process's static destruction, after the application object.
  static CloudBackend* backend = new CloudBackend;
  return *backend;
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

namespace {

std::string textOption(const engine::EncodableMap& options, const char* key) {
  const auto* v = options.lookup(key);
  const auto* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

bool flagOption(const engine::EncodableMap& options, const char* key) {
  const auto* v = options.lookup(key);
  return v && v->getIf<bool>() && *v->getIf<bool>();
}

}  // namespace

cloud::Result<BackendChoice> BackendChoice::fromOptions(const engine::EncodableMap& options) {
  BackendChoice choice;
  const std::string backend = textOption(options, "backend");
  if (backend.empty() || backend == "embedded") return choice;
  if (backend != "remote")
    return cloud::fail(cloud::db_code::kInvalidArgument, "The cloud options name the backend \"" + backend +
                                                             "\"; it must be \"embedded\" or \"remote\".");
  choice.remote = true;
  auto& d = choice.documents;
  d.projectId = textOption(options, "projectId");
  d.apiKey = textOption(options, "apiKey");
  if (auto database = textOption(options, "databaseId"); !database.empty()) d.databaseId = database;
  if (auto host = textOption(options, "firestoreHost"); !host.empty()) d.host = host;
  d.plainText = flagOption(options, "firestorePlainText");
  if (auto ok = cloud::RemoteDocumentStore::validate(d); !ok)
    return cloud::fail(ok.error().code, "The remote cloud backend cannot start: " + ok.error().message);

  auto& f = choice.files;
  f.bucket = textOption(options, "storageBucket");
  if (auto host = textOption(options, "storageHost"); !host.empty()) f.host = host;
  f.plainText = flagOption(options, "storagePlainText");
  if (auto ok = cloud::RemoteObjectStore::validate(f); !ok)
    return cloud::fail(ok.error().code, "The remote cloud backend cannot start: " + ok.error().message);

  const std::string mode = textOption(options, "signIn");
  if (mode == "anonymous") {
    cloud::InstallationSignIn::Options s;
    s.apiKey = d.apiKey;
    if (auto host = textOption(options, "identityHost"); !host.empty()) s.identityHost = host;
    if (auto host = textOption(options, "tokenHost"); !host.empty()) s.tokenHost = host;
    s.plainText = flagOption(options, "identityPlainText");
    // One sign-in per installation and project: another project's would not be known there.
    s.tokenFile = CloudBackend::dataFolder() + "/sign-in/" + d.projectId;
    if (auto ok = cloud::InstallationSignIn::validate(s); !ok)
      return cloud::fail(ok.error().code, "The remote cloud backend cannot start: " + ok.error().message);
    choice.signIn = std::move(s);
  } else if (!mode.empty() && mode != "keyOnly") {
    return cloud::fail(cloud::db_code::kInvalidArgument,
                       "The cloud options name the sign-in \"" + mode + "\"; it must be \"keyOnly\" or \"anonymous\".");
  }
  return choice;
}

bool BackendChoice::operator==(const BackendChoice& o) const {
  if (remote != o.remote) return false;
  if (!remote) return true;
  auto sameSignIn = [](const auto& a, const auto& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->identityHost == b->identityHost && a->tokenHost == b->tokenHost && a->plainText == b->plainText &&
                  a->tokenFile == b->tokenFile);
  };
  return documents.projectId == o.documents.projectId && documents.databaseId == o.documents.databaseId &&
         documents.apiKey == o.documents.apiKey && documents.host == o.documents.host &&
         documents.plainText == o.documents.plainText && files.bucket == o.files.bucket && files.host == o.files.host &&
         files.plainText == o.files.plainText && sameSignIn(signIn, o.signIn);
}

cloud::Status CloudBackend::choose(BackendChoice choice) {
  std::lock_guard lock(mutex_);
  if (choice == choice_) return {};
  if (documents_ || objects_)
    return cloud::fail(cloud::db_code::kFailedPrecondition,
                       "The cloud backend is already in use with other options; restart the program to change it.");
  choice_ = std::move(choice);
  return {};
}

bool CloudBackend::isRemote() {
  std::lock_guard lock(mutex_);
  return choice_.remote;
}

cloud::Result<cloud::DocumentStore*> CloudBackend::documents() {
  std::lock_guard lock(mutex_);
  return documentsLocked();
}

cloud::Result<cloud::DocumentStore*> CloudBackend::documentsLocked() {
  if (!documents_) {
    if (choice_.remote) {
      auto options = choice_.documents;
      options.faults = faults_;
      auto token = idTokenLocked();
      if (!token) return std::unexpected(token.error());
      options.idToken = std::move(*token);
      // Its library (and the gRPC stack under it) is loaded only now, on the first use of the remote backend.
      auto opened = cloud::openRemoteDocumentStore(std::move(options));
      if (!opened) return std::unexpected(opened.error());
      watchHealth(opened->health);
      documents_ = std::move(opened->store);
    } else {
      auto store = openEmbeddedDocuments();
      if (!store) return std::unexpected(store.error());
      documents_ = std::move(*store);
    }
  }
  return documents_.get();
}

cloud::Result<std::unique_ptr<cloud::DocumentStore>> CloudBackend::openEmbeddedDocuments() const {
  cloud::EmbeddedDocumentStore::Options options;
  options.folder = dataFolder() + "/documents";
  options.faults = faults_;
  auto store = cloud::EmbeddedDocumentStore::open(options);
  if (!store) return std::unexpected(store.error());
  return std::unique_ptr<cloud::DocumentStore>(std::move(*store));
}

cloud::Status CloudBackend::openStores() {
  std::lock_guard lock(mutex_);
  if (choice_.remote || documents_ || objects_) {
    if (auto docs = documentsLocked(); !docs) return std::unexpected(docs.error());
    if (auto files = filesLocked(); !files) return std::unexpected(files.error());
    return {};
  }
  // The embedded stores are two databases of their own: the documents' is opened on a thread beside while this
  // one opens the files', so that the start waits for the longer of the two only (on a new data folder both are
  // made, each with its tables). The document store holds nothing of the thread it was opened on.
  cloud::Result<std::unique_ptr<cloud::DocumentStore>> docs = nullptr;
  std::thread beside([&docs, this] { docs = openEmbeddedDocuments(); });
  auto files = openEmbeddedFiles();
  beside.join();
  // As when opened one after the other: a document store that cannot open is the answer, and no file store is
  // kept open without it.
  if (!docs) return std::unexpected(docs.error());
  documents_ = std::move(*docs);
  if (!files) return std::unexpected(files.error());
  objects_ = std::move(*files);
  return {};
}

cloud::Result<cloud::IdTokenSource> CloudBackend::idTokenLocked() {
  if (!choice_.signIn) return cloud::IdTokenSource();
  if (!signIn_) {
    auto opened = cloud::InstallationSignIn::open(*choice_.signIn);
    if (!opened) return std::unexpected(opened.error());
    signIn_ = std::move(*opened);
  }
  return signIn_->source();
}

cloud::Result<cloud::EmbeddedObjectStore*> CloudBackend::objects() {
  auto store = files();
  if (!store) return std::unexpected(store.error());
  auto* embedded = dynamic_cast<cloud::EmbeddedObjectStore*>(*store);
  if (!embedded) return cloud::fail(cloud::store_code::kUnknown, "The file store is the remote one, not the embedded.");
  return embedded;
}

bool CloudBackend::workersIdle() {
  std::lock_guard lock(mutex_);
  if (documents_) {
    auto* embedded = dynamic_cast<cloud::EmbeddedDocumentStore*>(documents_.get());
    if (!embedded || !embedded->workersIdle()) return false;
  }
  if (objects_) {
    auto* embedded = dynamic_cast<cloud::EmbeddedObjectStore*>(objects_.get());
    if (!embedded || !embedded->workersIdle()) return false;
  }
  return true;
}

cloud::Result<cloud::ObjectStore*> CloudBackend::files() {
  std::lock_guard lock(mutex_);
  return filesLocked();
}

cloud::Result<cloud::ObjectStore*> CloudBackend::filesLocked() {
  if (!objects_ && choice_.remote) {
    auto options = choice_.files;
    options.faults = faults_;
    auto token = idTokenLocked();
    if (!token) return std::unexpected(token.error());
    options.idToken = std::move(*token);
    auto store = cloud::RemoteObjectStore::open(std::move(options));
    if (!store) return std::unexpected(store.error());
    watchHealth((*store)->health());
    objects_ = std::move(*store);
  }
  if (!objects_) {
    auto store = openEmbeddedFiles();
    if (!store) return std::unexpected(store.error());
    objects_ = std::move(*store);
  }
  return objects_.get();
}

cloud::Result<std::unique_ptr<cloud::ObjectStore>> CloudBackend::openEmbeddedFiles() const {
  cloud::EmbeddedObjectStore::Options options;
  options.folder = dataFolder() + "/storage";
  options.faults = faults_;
  // Download addresses are stored in documents: without a port setting the store takes the port it
  // remembers, the one of its first start, and any free one only while something else holds that one. The
  // port file keeps the first port, so that later starts try it again; the application fetches an address
  // at the port of now whatever port it names (core/cloud/download_addresses.h).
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
  // Written only at the first start, when no port is remembered.
  const bool first = remembered && options.httpPort == 0;
  auto store = cloud::EmbeddedObjectStore::open(options);
  if (!store && remembered && options.httpPort != 0) {
    options.httpPort = 0;
    store = cloud::EmbeddedObjectStore::open(options);
  }
  if (!store) return std::unexpected(store.error());
  const uint16_t port = (*store)->httpPort();
  if (first) {
    QSaveFile file(portFile);
    if (file.open(QIODevice::WriteOnly)) {
      file.write(QByteArray::number(port));
      file.commit();
    }
  }
  return std::unique_ptr<cloud::ObjectStore>(std::move(*store));
}

void CloudBackend::closeStores() {
  std::unique_ptr<cloud::DocumentStore> documents;
  std::unique_ptr<cloud::ObjectStore> objects;
  std::shared_ptr<cloud::InstallationSignIn> signIn;
  {
    std::lock_guard lock(mutex_);
    documents = std::move(documents_);
    objects = std::move(objects_);
    signIn = std::move(signIn_);
  }
  // An outage of a closed store is over for its listeners: nothing waits through it any more.
  std::vector<std::shared_ptr<cloud::ServiceHealth>> healths;
  {
    std::lock_guard lock(healthMutex_);
    healths = std::exchange(healths_, {});
  }
  for (const auto& health : healths) {
    cloud::ServiceCondition ended = health->condition();
    if (ended.answering) continue;
    cloud::ServiceCondition over;
    over.service = ended.service;
    over.budgetMs = ended.budgetMs;
    tellHealth(over);
  }
  // Then in order: the file store first (its uploads end and its download server stops), then the documents (a
  // write under way ends first), then the sign-in both of them used.
  objects.reset();
  documents.reset();
  signIn.reset();
}

void CloudBackend::close() {
  closeStores();
  std::lock_guard lock(mutex_);
  choice_ = {};
}

void CloudBackend::watchHealth(const std::shared_ptr<cloud::ServiceHealth>& health) {
  {
    std::lock_guard lock(healthMutex_);
    healths_.push_back(health);
  }
  health->listen([this](const cloud::ServiceCondition& condition) { tellHealth(condition); });
}

void CloudBackend::tellHealth(const cloud::ServiceCondition& condition) {
  std::lock_guard lock(healthMutex_);
  for (const auto& [id, listener] : healthListeners_) listener(condition);
}

int CloudBackend::listenHealth(HealthListener listener) {
  std::lock_guard lock(healthMutex_);
  healthListeners_.emplace(++nextHealthListener_, std::move(listener));
  return nextHealthListener_;
}

void CloudBackend::unlistenHealth(int id) {
  std::lock_guard lock(healthMutex_);
  healthListeners_.erase(id);
}

std::vector<cloud::ServiceCondition> CloudBackend::conditions() {
  std::lock_guard lock(healthMutex_);
  std::vector<cloud::ServiceCondition> out;
  for (const auto& health : healths_) out.push_back(health->condition());
  return out;
}

}  // namespace tarnovella::cloud_plugins
