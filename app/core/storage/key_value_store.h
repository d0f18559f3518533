#pragma once

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace tarnovella {

// An operation of the store that could not be carried out (folder not writable, lock not
// obtained, file unreadable). Missing or damaged content is not an error: it reads as empty.
class KeyValueStoreError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The application's small local key-value store: one JSON object of texts in a file that only
// its owner can read. Every key is written behind the store's own prefix ("tv.") and handed back
// without it. Writes go through a lock file and re-read the file first, so two instances (or two
// processes) never drop each other's keys, and the file is replaced atomically.
//
// The file is tiny, so every operation is synchronous and touches the disk: what another process
// wrote is seen at the next call.
class KeyValueStore final {
 public:
  static constexpr const char* kKeyPrefix = "tv.";
  static constexpr const char* kFileName = "preferences.json";

  // The store of this user: <data folder>/Tarnovella/Tarnovella/preferences.json.
  static KeyValueStore& instance();
  static QString defaultFilePath();

  explicit KeyValueStore(QString filePath);
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  const QString& filePath() const { return path; }

  // None when the key is missing or holds something other than a text.
  std::optional<QString> getString(const QString& key);
  bool contains(const QString& key);
  // Both throw KeyValueStoreError when the file cannot be written.
  void setString(const QString& key, const QString& value);
  void remove(const QString& key);

 private:
  template <typename Change>
  void update(Change&& change);

  QString path;
  // Shared by every instance on the same file, so writers of this process queue here and the
  // lock file only has to settle contention with other processes.
  std::shared_ptr<QMutex> mutex;
};

}  // namespace tarnovella
