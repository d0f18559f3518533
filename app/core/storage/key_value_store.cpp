#include "core/storage/key_value_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include "core/storage/local_file_writer.h"

#include <nlohmann/json.hpp>

#include <map>

namespace tarnovella {

namespace {

Q_LOGGING_CATEGORY(lcStore, "tarnovella.storage", QtWarningMsg)

constexpr int kLockWaitMs = 5000;
constexpr int kStaleLockMs = 15000;
constexpr auto kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string prefixed(const QString& key) {
  return (QString::fromLatin1(KeyValueStore::kKeyPrefix) + key).toStdString();
}

[[noreturn]] void fail(const QString& what) { throw KeyValueStoreError(what.toStdString()); }

// Holds the store's lock file for one operation.
class FileLock final {
 public:
  explicit FileLock(const QString& storePath) : lock(storePath + QStringLiteral(".lock")) {
    lock.setStaleLockTime(kStaleLockMs);
    if (!lock.tryLock(kLockWaitMs))
      fail(QStringLiteral("Cannot lock the local store %1 (error %2)").arg(storePath).arg(int(lock.error())));
  }

 private:
  QLockFile lock;
};

// Keeps a damaged file beside the store instead of overwriting it with the next write.
void setAside(const QString& path, const char* why) {
  const QString backup =
      path + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
  if (QFile::rename(path, backup))
    qCWarning(lcStore).noquote() << "Local store" << path << "was" << why << "- kept as" << backup
                                 << "and started empty";
  else
    qCWarning(lcStore).noquote() << "Local store" << path << "was" << why
                                 << "and could not be moved aside; reading it as empty";
}

// Damaged content: why, or null when the bytes hold a JSON object.
const char* damage(const nlohmann::json& json, const QByteArray& bytes) {
  if (json.is_discarded()) return bytes.isEmpty() ? "empty" : "not valid JSON (truncated?)";
  if (!json.is_object()) return "not a JSON object";
  return nullptr;
}

// `locked`: the caller holds the lock file, so a damaged file may be moved aside. Without it a
// damaged read is retried under the lock, since a writer replaces the file only whole.
nlohmann::json readObject(const QString& path, bool locked) {
  QFile file(path);
  if (!file.exists()) return nlohmann::json::object();
  if (!file.open(QIODevice::ReadOnly)) {
    // Moved aside by another reader in the meantime: as empty as a missing file.
    if (!file.exists()) return nlohmann::json::object();
    fail(QStringLiteral("Cannot read the local store %1: %2").arg(path, file.errorString()));
  }
  const QByteArray bytes = file.readAll();
  file.close();
  auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr,
                                    /*allow_exceptions=*/false);
  if (const char* why = damage(json, bytes)) {
    if (!locked) {
      FileLock lock(path);
      return readObject(path, true);
    }
    setAside(path, why);
    return nlohmann::json::object();
  }
  return json;
}

// A folder we create is private; an existing one is left as its owner set it.
void ensureFolder(const QString& path) {
  const QDir dir = QFileInfo(path).absoluteDir();
  if (dir.exists()) return;
  if (!QDir().mkpath(dir.path()))
    fail(QStringLiteral("Cannot create the folder of the local store %1").arg(dir.path()));
  QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void writeObject(const QString& path, const nlohmann::json& json) {
  LocalFileWriter file(path);
  const std::string text = json.dump(2);
  // Owner-only from the first byte; a failed write leaves the earlier file as it was.
  if (!file.open(kOwnerOnly) || !file.write(text.data(), qint64(text.size())) || !file.commit())
    fail(QStringLiteral("Cannot write the local store %1: %2").arg(path, file.errorString()));
  if (QFile::permissions(path) != kOwnerOnly) QFile::setPermissions(path, kOwnerOnly);
}

std::shared_ptr<QMutex> mutexFor(const QString& path) {
  static QMutex registryMutex;
  static std::map<QString, std::weak_ptr<QMutex>> registry;
  const QString key = QFileInfo(path).absoluteFilePath();
  QMutexLocker guard(&registryMutex);
  auto& slot = registry[key];
  auto mutex = slot.lock();
  if (!mutex) {
    mutex = std::make_shared<QMutex>();
    slot = mutex;
  }
  return mutex;
}

}  // namespace

QString KeyValueStore::defaultFilePath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
         QStringLiteral("/Tarnovella/Tarnovella/") + QString::fromLatin1(kFileName);
}

KeyValueStore& KeyValueStore::instance() {
  static KeyValueStore store(defaultFilePath());
  return store;
}

KeyValueStore::KeyValueStore(QString filePath) : path(std::move(filePath)), mutex(mutexFor(path)) {}

std::optional<QString> KeyValueStore::getString(const QString& key) {
  QMutexLocker guard(mutex.get());
  const auto json = readObject(path, false);
  const auto it = json.find(prefixed(key));
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

bool KeyValueStore::contains(const QString& key) {
  QMutexLocker guard(mutex.get());
  return readObject(path, false).contains(prefixed(key));
}

template <typename Change>
void KeyValueStore::update(Change&& change) {
  QMutexLocker guard(mutex.get());
  ensureFolder(path);
  FileLock lock(path);
  // Re-read under the lock: another instance or process may have written since our last look.
  auto json = readObject(path, true);
  if (!change(json)) return;
  writeObject(path, json);
}

void KeyValueStore::setString(const QString& key, const QString& value) {
  update([&](nlohmann::json& json) {
    json[prefixed(key)] = value.toStdString();
    return true;
  });
}

void KeyValueStore::remove(const QString& key) {
  update([&](nlohmann::json& json) { return json.erase(prefixed(key)) > 0; });
}

}  // namespace tarnovella
