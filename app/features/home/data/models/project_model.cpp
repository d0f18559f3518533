/*
 * Turns project and access records into cloud maps, JSON text, log text and hash values, and reads
 * a project back from a cloud map. Strings pass through UTF-8 on the way out and in. A project's
 * dates are written as ISO-8601 text, which fromMap parses again, while an access record's date is
 * written as a whole number of milliseconds. The key names in toMap and fromMap have to stay the
 * same, or stored projects no longer load.
 */
#include "features/home/data/models/project_model.h"

#include <QHash>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace tarnovella {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }

// Mixes one more value into the seed. The result depends on the order of the calls, so two texts
// swapped between name and imageUrl normally give another hash.
std::size_t combine(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// A missing key and a value of another type throw with different messages, both naming the key.
// Empty text is accepted.
QString requiredText(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value) throw std::invalid_argument(std::string("Missing field \"") + key + "\"");
  const std::string* text = value->asString();
  if (!text) throw std::invalid_argument(std::string("Field \"") + key + "\" is not text");
  return QString::fromStdString(*text);
}

DateTime requiredDate(const CloudMap& map, const char* key) { return DateTime::parse(requiredText(map, key)); }

}  // namespace

CloudMap ProjectModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("id", utf8(id));
  map.insert_or_assign("name", utf8(name));
  map.insert_or_assign("imageUrl", utf8(imageUrl));
  map.insert_or_assign("createdAt", utf8(createdAt.toIso8601String()));
  map.insert_or_assign("updatedAt", utf8(updatedAt.toIso8601String()));
  return map;
}

// The ordered JSON type keeps the keys in the order they are inserted here; the plain nlohmann
// type would sort them by name.
QString ProjectModel::toJson() const {
  nlohmann::ordered_json json;
  json["id"] = utf8(id);
  json["name"] = utf8(name);
  json["imageUrl"] = utf8(imageUrl);
  json["createdAt"] = utf8(createdAt.toIso8601String());
  json["updatedAt"] = utf8(updatedAt.toIso8601String());
  return QString::fromStdString(json.dump());
}

// Keys other than these five are ignored. The first bad field throws, so a half-filled project is
// never returned.
ProjectModel ProjectModel::fromMap(const CloudMap& map) {
  ProjectModel project;
  project.id = requiredText(map, "id");
  project.name = requiredText(map, "name");
  project.imageUrl = requiredText(map, "imageUrl");
  project.createdAt = requiredDate(map, "createdAt");
  project.updatedAt = requiredDate(map, "updatedAt");
  return project;
}

QString ProjectModel::toString() const {
  return QStringLiteral("ProjectModel(id: %1, name: %2, imageUrl: %3, createdAt: %4, updatedAt: %5)")
      .arg(id, name, imageUrl, createdAt.toString(), updatedAt.toString());
}

// Covers the same five fields that operator== compares, so equal projects get equal hashes.
std::size_t ProjectModel::hash() const {
  std::size_t seed = qHash(id);
  seed = combine(seed, qHash(name));
  seed = combine(seed, qHash(imageUrl));
  seed = combine(seed, std::hash<DateTime>()(createdAt));
  return combine(seed, std::hash<DateTime>()(updatedAt));
}

CloudMap UserAccessModel::toMap() const {
  CloudMap map;
  map.insert_or_assign("userId", utf8(userId));
  map.insert_or_assign("projectId", utf8(projectId));
  map.insert_or_assign("role", utf8(role));
  // An integer, unlike the ISO text of ProjectModel::toMap, so requiredDate could not read this
  // field.
  map.insert_or_assign("createdAt", int64_t(createdAt.millisecondsSinceEpoch()));
  return map;
}

QString UserAccessModel::toJson() const {
  nlohmann::ordered_json json;
  json["userId"] = utf8(userId);
  json["projectId"] = utf8(projectId);
  json["role"] = utf8(role);
  json["createdAt"] = int64_t(createdAt.millisecondsSinceEpoch());
  return QString::fromStdString(json.dump());
}

QString UserAccessModel::toString() const {
  return QStringLiteral("UserAccessModel(userId: %1, projectId: %2, role: %3, createdAt: %4)")
      .arg(userId, projectId, role, createdAt.toString());
}

std::size_t UserAccessModel::hash() const {
  std::size_t seed = qHash(userId);
  seed = combine(seed, qHash(projectId));
  seed = combine(seed, qHash(role));
  return combine(seed, std::hash<DateTime>()(createdAt));
}

}  // namespace tarnovella
