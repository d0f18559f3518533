/*
 * Converts distributions and their photos between the in-memory records and the maps of the
 * document database, with JSON text built from the same maps. Reading goes field by field through
 * small helpers that throw std::invalid_argument naming the key and the kind found. Such an error
 * in a distribution's own field ends the whole read, while one inside a photo costs just that
 * photo. Writing covers the photos held in memory, so a map made from a distribution with
 * unreadable photos lacks those elements.
 */
#include "features/distribution/data/models/distribution_model.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/utils/read_list.h"

namespace tarnovella {
namespace {

std::string utf8(const QString& text) { return text.toStdString(); }
std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// The name of a stored value's kind, for error messages.
std::string kindName(const CloudValue& value) {
  if (value.isNull()) return "null";
  if (value.is<bool>()) return "boolean";
  if (value.asInteger()) return "integer";
  if (value.is<double>()) return "real";
  if (value.is<std::string>()) return "text";
  if (value.is<std::vector<uint8_t>>()) return "bytes";
  if (value.is<CloudList>() || value.is<std::vector<int32_t>>() || value.is<std::vector<int64_t>>() ||
      value.is<std::vector<double>>())
    return "list";
  if (value.is<CloudMap>()) return "map";
  // An extension value with neither of these tags falls through to "unknown".
  if (const auto* ext = value.getIf<engine::ExtensionValue>()) {
    if (ext->tag == cloud_tags::kTimestamp) return "timestamp";
    if (ext->tag == cloud_tags::kServerTimestamp) return "server time";
  }
  return "unknown";
}

// Only a missing key is refused here. A stored null is returned like any value, and the caller's
// kind check rejects it, for example as "is not text (it holds null)". The reference points into
// the map, so it must not outlive it.
const CloudValue& required(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value) throw std::invalid_argument("Missing field " + quoted(key));
  return *value;
}

// Being noreturn, it lets callers dereference their pointer right after the check. A 5 stored
// under "name" gives: Field "name" is not text (it holds integer).
[[noreturn]] void wrongKind(const char* key, const char* wanted, const CloudValue& value) {
  throw std::invalid_argument("Field " + quoted(key) + " is not " + wanted + " (it holds " + kindName(value) + ")");
}

QString requiredText(const CloudMap& map, const char* key) {
  const CloudValue& value = required(map, key);
  const std::string* text = value.asString();
  if (!text) wrongKind(key, "text", value);
  return QString::fromStdString(*text);
}

// A missing key and a stored null both read as no text; a value of another kind still throws, so
// damaged data is not taken for an absent one.
std::optional<QString> optionalText(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value || value->isNull()) return std::nullopt;
  const std::string* text = value->asString();
  if (!text) wrongKind(key, "text", *value);
  return QString::fromStdString(*text);
}

// An absent text is written as an explicit null, so the key is present in each map written.
CloudValue optionalText(const std::optional<QString>& text) { return text ? CloudValue(utf8(*text)) : CloudValue(); }
// Dates are written as ISO 8601 text, which parseTimestamp reads back through its text branch.
CloudValue dateText(const DateTime& time) { return utf8(time.toIso8601String()); }

// The maps of a face array (null or missing: none), each read by `read`.
template <typename Face, typename Read>
std::optional<SharedList<Face>> faces(const CloudMap& map, const char* key, Read read) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value || value->isNull()) return std::nullopt;
  const CloudList* list = value->getIf<CloudList>();
  if (!list) wrongKind(key, "a list", *value);
  std::vector<Face> items;
  items.reserve(list->size());
  for (const CloudValue& item : *list) {
    const CloudMap* face = item.getIf<CloudMap>();
    // One bad item fails the whole array, and with it the photo being read, rather than giving a
    // shortened list.
    if (!face) throw std::invalid_argument("An item of field " + quoted(key) + " is not a map");
    items.push_back(read(*face));
  }
  return SharedList<Face>(std::move(items));
}

template <typename Face>
CloudValue faceMaps(const std::optional<SharedList<Face>>& faces) {
  // No list becomes null and an empty list stays an empty list; the reader keeps the two apart in
  // the same way.
  if (!faces) return CloudValue();
  CloudList maps;
  maps.reserve(faces->size());
  for (const Face& face : *faces) maps.emplace_back(face.toJson());
  return CloudValue(std::move(maps));
}

QString jsonOf(CloudMap map) { return QString::fromStdString(toJson(CloudValue(std::move(map))).dump()); }

}  // namespace

// --- photos ---

CloudMap DistributionPhotoModel::toMap() const {
  CloudMap map;
  map.reserve(10);
  map.append("id", utf8(id));
  map.append("name", utf8(name));
  map.append("url", utf8(url));
  map.append("thumbnailUrl", utf8(thumbnailUrl));
  map.append("size", int64_t(size));
  map.append("mimeType", utf8(mimeType));
  map.append("metadata", *metadata);
  map.append("uploadedAt", dateText(uploadedAt));
  map.append("faceDetections", faceMaps(faceDetections));
  map.append("faceEmbeddings", faceMaps(faceEmbeddings));
  return map;
}

QString DistributionPhotoModel::toJson() const { return jsonOf(toMap()); }

// Throws at the first field that does not read, so a half-filled photo never gets out.
// DistributionModel::fromMap calls it per element and contains the error there.
DistributionPhotoModel DistributionPhotoModel::fromMap(const CloudMap& map) {
  DistributionPhotoModel photo;
  photo.id = requiredText(map, "id");
  photo.name = requiredText(map, "name");
  photo.url = requiredText(map, "url");
  photo.thumbnailUrl = requiredText(map, "thumbnailUrl");
  const CloudValue& size = required(map, "size");
  const std::optional<int64_t> bytes = size.asInteger();
  if (!bytes) wrongKind("size", "an integer", size);
  photo.size = *bytes;
  photo.mimeType = requiredText(map, "mimeType");
  const CloudValue& metadata = required(map, "metadata");
  const CloudMap* fields = metadata.getIf<CloudMap>();
  if (!fields) wrongKind("metadata", "a map", metadata);
  photo.metadata = PhotoMetadata(*fields);
  // The lookup's null pointer for a missing key goes straight in, so a missing and a null date
  // fail with the same message.
  photo.uploadedAt = DistributionModel::parseTimestamp(map.lookup(CloudValue("uploadedAt")));
  photo.faceDetections = faces<FaceDetection>(map, "faceDetections", &FaceDetection::fromJson);
  photo.faceEmbeddings = faces<FaceEmbedding>(map, "faceEmbeddings", &FaceEmbedding::fromJson);
  return photo;
}

// --- distributions ---

DistributionModel DistributionModel::copyWith(const Changes& changes) const {
  // The base class makes the changed copy as a plain entity; wrapping it again gives the result
  // toMap and toJson.
  return DistributionModel(DistributionEntity::copyWith(changes));
}

CloudMap DistributionModel::toMap() const {
  CloudList elements;
  elements.reserve(photos.size());
  // The list holds plain photos, so each is wrapped in the model to reach its toMap.
  for (const DistributionPhoto& photo : photos) elements.emplace_back(DistributionPhotoModel(photo).toMap());
  CloudMap map;
  map.reserve(11);
  map.append("id", utf8(id));
  map.append("projectId", utf8(projectId));
  map.append("userId", utf8(userId));
  map.append("name", utf8(name));
  map.append("description", optionalText(description));
  map.append("photos", std::move(elements));
  map.append("isPublished", isPublished);
  map.append("shareUrl", optionalText(shareUrl));
  map.append("createdAt", dateText(createdAt));
  map.append("updatedAt", dateText(updatedAt));
  map.append("publishedAt", publishedAt ? dateText(*publishedAt) : CloudValue());
  return map;
}

QString DistributionModel::toJson() const { return jsonOf(toMap()); }

DistributionModel DistributionModel::fromMap(const CloudMap& map) {
  DistributionModel distribution;
  distribution.id = requiredText(map, "id");
  distribution.projectId = requiredText(map, "projectId");
  distribution.userId = requiredText(map, "userId");
  distribution.name = requiredText(map, "name");
  distribution.description = optionalText(map, "description");
  const CloudValue& stored = required(map, "photos");
  const CloudList* elements = stored.getIf<CloudList>();
  if (!elements) wrongKind("photos", "a list", stored);
  // A photo that does not read is left out, logged and counted: the others still show, and the writes of the
  // photos array work on the stored array, so it stays there as it is.
  ReadList<DistributionPhoto> photos;
  photos.reserve(elements->size());
  const QString& distributionId = distribution.id;
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const CloudValue& element = (*elements)[i];
    const CloudMap* photo = element.getIf<CloudMap>();
    // The id is looked up before the photo is read, so that the log can name an element that
    // fails. Without a text id the position stands in: the third element becomes "photos[2]".
    const CloudValue* id = photo ? photo->lookup(CloudValue("id")) : nullptr;
    const QString name =
        id && id->asString() ? QString::fromStdString(*id->asString()) : QStringLiteral("photos[%1]").arg(i);
    photos.readOrLeaveOut(QStringLiteral("Photo"), name + QStringLiteral(" of distribution ") + distributionId, [&] {
      // Thrown inside the callback so that an element that is no map is counted like other
      // unreadable photos instead of ending the read of the distribution.
      if (!photo) throw std::invalid_argument("An item of field \"photos\" is not a map");
      return DistributionPhoto(DistributionPhotoModel::fromMap(*photo));
    });
  }
  // The count is taken before the list is emptied: the cast picks the vector part of the ReadList,
  // whose elements are then moved out without copying.
  distribution.unreadablePhotos = photos.unreadable;
  distribution.photos = SharedList<DistributionPhoto>(std::move(static_cast<std::vector<DistributionPhoto>&>(photos)));
  const CloudValue& published = required(map, "isPublished");
  const bool* isPublished = published.getIf<bool>();
  if (!isPublished) wrongKind("isPublished", "a boolean", published);
  distribution.isPublished = *isPublished;
  distribution.shareUrl = optionalText(map, "shareUrl");
  distribution.createdAt = parseTimestamp(map.lookup(CloudValue("createdAt")));
  distribution.updatedAt = parseTimestamp(map.lookup(CloudValue("updatedAt")));
  const CloudValue* publishedAt = map.lookup(CloudValue("publishedAt"));
  // Null has to be tested first because parseTimestamp throws on it; here it means there is no
  // publishing date, and the field stays unset.
  if (publishedAt && !publishedAt->isNull()) distribution.publishedAt = parseTimestamp(publishedAt);
  return distribution;
}

// Accepts the database's own timestamp, kept to the microsecond, or date text such as toMap
// writes. Any other kind throws, so an integer gives "Invalid timestamp type: integer".
DateTime DistributionModel::parseTimestamp(const CloudValue* stored) {
  if (!stored || stored->isNull()) throw std::invalid_argument("Timestamp cannot be null");
  if (const auto time = CloudTimestamp::fromValue(*stored)) {
    return DateTime::fromMicrosecondsSinceEpoch(time->microsecondsSinceEpoch());
  }
  if (const std::string* text = stored->asString()) return DateTime::parse(QString::fromStdString(*text));
  throw std::invalid_argument("Invalid timestamp type: " + kindName(*stored));
}

}  // namespace tarnovella
