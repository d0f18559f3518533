#pragma once

#include <QByteArray>
#include <QString>

#include <initializer_list>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

#include "core/cloud/cloud_values.h"
#include "core/utils/shared_list.h"
#include "features/distribution/domain/entities/distribution_entity.h"

namespace tarnovella {

// A file on this computer, by its path.
struct LocalFile {
  QString path{};
  bool operator==(const LocalFile&) const = default;
};

// The values a photo data map holds. Which key holds which kind is the repository's reading rule; a value of
// another kind fails that photo (a real where an integer belongs is such a value).
using PhotoDataValue = std::variant<std::monostate, bool, qint64, double, QString, QByteArray, LocalFile, CloudMap,
                                    SharedList<FaceDetection>, SharedList<FaceEmbedding>>;

// One prepared distribution photo, as the upload manager makes it and the repository stores it: keys in the
// order they were set, each with one typed value. The repository reads
//   "id" text, "name" text, "file" LocalFile, "thumbnailBytes" bytes, "size" integer, "mimeType" text,
//   "metadata" CloudMap (stored unchanged), "faceDetections" / "faceEmbeddings" the face lists, or null or
//   absent when face recognition gave nothing.
class PhotoDataMap final {
 public:
  using Entry = std::pair<QString, PhotoDataValue>;

  PhotoDataMap() = default;
  PhotoDataMap(std::initializer_list<Entry> entries) {
    for (const Entry& entry : entries) set(entry.first, entry.second);
  }

  // Replaces the value of a key in its place, or appends the key.
  void set(const QString& key, PhotoDataValue value) {
    for (Entry& entry : entries_) {
      if (entry.first == key) {
        entry.second = std::move(value);
        return;
      }
    }
    entries_.emplace_back(key, std::move(value));
  }
  void remove(const QString& key) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.first == key; });
  }
  // The value of a key; null when the map has no such key.
  const PhotoDataValue* find(const QString& key) const {
    for (const Entry& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  bool contains(const QString& key) const { return find(key) != nullptr; }

  std::vector<QString> keys() const {
    std::vector<QString> names;
    for (const Entry& entry : entries_) names.push_back(entry.first);
    return names;
  }
  std::size_t size() const { return entries_.size(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

  bool operator==(const PhotoDataMap&) const = default;

 private:
  std::vector<Entry> entries_;
};

// "text", "integer", "real", "boolean", "bytes", "file", "map", "face boxes", "face vectors" or "null": the
// kind of a value, for the messages of the reading rule.
inline const char* photoDataKindName(const PhotoDataValue& value) {
  static constexpr const char* names[] = {"null",  "boolean", "integer", "real",       "text",
                                          "bytes", "file",    "map",     "face boxes", "face vectors"};
  static_assert(std::size(names) == std::variant_size_v<PhotoDataValue>);
  return names[value.index()];
}

}  // namespace tarnovella
