/*
 * Gives the distribution records their text forms, hashes and changed copies, and turns face boxes
 * and face vectors into cloud maps and back. Reading a face goes through two helpers, faceId and
 * faceNumber, which fill in defaults for absent fields and throw std::invalid_argument for a value
 * of the wrong kind. Writing uses the same keys, so a key changed on one side must change on the
 * other. valueText serves the photo's text form, whose metadata map may hold nested values. The
 * functions share no mutable state and need no order of calls.
 */
#include "features/distribution/domain/entities/distribution_entity.h"

#include <stdexcept>
#include <string>

#include "core/bloc/union.h"
#include "core/utils/hash.h"

namespace tarnovella {
namespace {

// A stored value as the text forms show it: texts as they are, numbers plainly, lists and maps bracketed.
QString valueText(const CloudValue& value) {
  if (value.isNull()) return QStringLiteral("null");
  if (const bool* b = value.getIf<bool>()) return *b ? QStringLiteral("true") : QStringLiteral("false");
  if (const auto integer = value.asInteger()) return QString::number(*integer);
  if (const double* real = value.getIf<double>()) return toText(*real);
  if (const std::string* text = value.asString()) return QString::fromStdString(*text);
  // Tested before the list and map cases, so a value that reads as a time is shown as a date and
  // not by its parts.
  if (const auto time = CloudTimestamp::fromValue(value)) {
    return DateTime::fromMicrosecondsSinceEpoch(time->microsecondsSinceEpoch()).toString();
  }
  if (const CloudList* list = value.getIf<CloudList>()) {
    QStringList parts;
    for (const CloudValue& item : *list) parts << valueText(item);
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
  }
  if (const CloudMap* map = value.getIf<CloudMap>()) {
    QStringList parts;
    // Keys go through valueText too, since a key is a cloud value and need not be text. A map of
    // width 40 and tags "a" and null gives {width: 40, tags: [a, null]}. Texts are neither quoted
    // nor escaped, so the result can't be parsed back.
    for (const auto& [key, item] : *map) parts << valueText(key) + QStringLiteral(": ") + valueText(item);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
  }
  // Kinds without a case above, such as a std::vector<double>, end here.
  return QString::fromStdString(engine::toDebugString(value));
}

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// face_id: text, or the empty id when missing or null.
QString faceId(const CloudMap& map) {
  const CloudValue* value = map.lookup(CloudValue("face_id"));
  // An absent id and a stored empty text both come out as the empty id, so callers can't tell them
  // apart.
  if (!value || value->isNull()) return {};
  const std::string* text = value->asString();
  if (!text) throw std::invalid_argument("Face field \"face_id\" is not text");
  return QString::fromStdString(*text);
}

// A face number: a real, an integer made real, or 0.0 when missing or null.
double faceNumber(const CloudMap& map, const char* key) {
  const CloudValue* value = map.lookup(CloudValue(key));
  if (!value || value->isNull()) return 0.0;
  if (const double* real = value->getIf<double>()) return *real;
  // A stored 12 becomes 12.0; integers beyond 2^53 may lose their last digits.
  if (const auto integer = value->asInteger()) return double(*integer);
  throw std::invalid_argument("Face field " + quoted(key) + " is not a number");
}

}  // namespace

// --- face boxes ---

std::size_t FaceDetection::hashCode() const { return hashValues(faceId, x, y, width, height, confidence); }

QString FaceDetection::toString() const {
  return RecordText("FaceDetection")("faceId", faceId)("x", x)("y", y)("width", width)("height", height)("confidence",
                                                                                                         confidence)
      .text();
}

CloudMap FaceDetection::toJson() const {
  CloudMap map;
  map.append("face_id", faceId.toStdString());
  map.append("x", x);
  map.append("y", y);
  map.append("width", width);
  map.append("height", height);
  map.append("confidence", confidence);
  return map;
}

FaceDetection FaceDetection::fromJson(const CloudMap& map) {
  FaceDetection face;
  // The namespace is needed: inside the struct, plain faceId means the field, which hides the
  // helper function.
  face.faceId = tarnovella::faceId(map);
  face.x = faceNumber(map, "x");
  face.y = faceNumber(map, "y");
  face.width = faceNumber(map, "width");
  face.height = faceNumber(map, "height");
  face.confidence = faceNumber(map, "confidence");
  return face;
}

// --- face vectors ---

std::size_t FaceEmbedding::hashCode() const { return hashValues(faceId, embedding, confidence); }

QString FaceEmbedding::toString() const {
  return QStringLiteral("FaceEmbedding(faceId: ") + faceId + QStringLiteral(", embedding: ") +
         QString::number(embedding.size()) + QStringLiteral("D, confidence: ") + toText(confidence) + QLatin1Char(')');
}

CloudMap FaceEmbedding::toJson() const {
  CloudList numbers;
  numbers.reserve(embedding.size());
  // Each number goes in as a real, even a whole one like 1.0, because fromJson refuses integer
  // items.
  for (double number : embedding) numbers.emplace_back(number);
  CloudMap map;
  map.append("face_id", faceId.toStdString());
  map.append("embedding", std::move(numbers));
  map.append("confidence", confidence);
  return map;
}

FaceEmbedding FaceEmbedding::fromJson(const CloudMap& map) {
  FaceEmbedding face;
  face.faceId = tarnovella::faceId(map);
  const CloudValue* stored = map.lookup(CloudValue("embedding"));
  // When skipped, the embedding stays the empty default and the face is still returned.
  if (stored && !stored->isNull()) {
    std::vector<double> numbers;
    if (const CloudList* list = stored->getIf<CloudList>()) {
      numbers.reserve(list->size());
      for (const CloudValue& item : *list) {
        const double* real = item.getIf<double>();
        // Stricter than faceNumber: [0.5, 1] throws at the second item if 1 is stored as an
        // integer, and the numbers gathered so far are dropped.
        if (!real) throw std::invalid_argument("An item of face field \"embedding\" is not a real number");
        numbers.push_back(*real);
      }
    } else if (const auto* reals = stored->getIf<std::vector<double>>()) {
      // The items are reals by type here, so no check of each one is needed.
      numbers = *reals;
    } else {
      throw std::invalid_argument("Face field \"embedding\" is not a list");
    }
    // A new shared list is made on each read, so reading one stored embedding twice gives records
    // that compare unequal.
    face.embedding = SharedList<double>(std::move(numbers));
  }
  face.confidence = faceNumber(map, "confidence");
  return face;
}

// --- photos ---

std::size_t DistributionPhoto::hashCode() const {
  return hashValues(id, name, url, thumbnailUrl, size, mimeType, metadata, uploadedAt, faceDetections, faceEmbeddings);
}

QString DistributionPhoto::toString() const {
  // The metadata is printed by content while equality goes by identity, so two photos can print
  // alike and still be unequal.
  return RecordText("DistributionPhoto")("id", id)("name", name)("url", url)("thumbnailUrl", thumbnailUrl)(
             "size", size)("mimeType", mimeType)("metadata", valueText(CloudValue(*metadata)))(
             "uploadedAt", uploadedAt)("faceDetections", faceDetections)("faceEmbeddings", faceEmbeddings)
      .text();
}

// --- distributions ---

DistributionEntity DistributionEntity::copyWith(const Changes& changes) const {
  // Starting from a full copy carries over what Changes can't name, such as unreadablePhotos, and
  // keeps sharing the photo list unless it is replaced.
  DistributionEntity copy = *this;
  if (changes.id) copy.id = *changes.id;
  if (changes.projectId) copy.projectId = *changes.projectId;
  if (changes.userId) copy.userId = *changes.userId;
  if (changes.name) copy.name = *changes.name;
  // One dereference takes off only the outer optional. With description "Trip", an inner empty
  // optional assigns empty and clears it, while assigning plain std::nullopt to the change empties
  // the outer one and keeps "Trip".
  if (changes.description) copy.description = *changes.description;
  if (changes.photos) copy.photos = *changes.photos;
  if (changes.isPublished) copy.isPublished = *changes.isPublished;
  if (changes.shareUrl) copy.shareUrl = *changes.shareUrl;
  if (changes.createdAt) copy.createdAt = *changes.createdAt;
  // Not advanced on its own: a caller that changes other fields must pass the new time as well.
  if (changes.updatedAt) copy.updatedAt = *changes.updatedAt;
  // Independent of isPublished and shareUrl: setting isPublished to false leaves the old date and
  // link until the caller clears them.
  if (changes.publishedAt) copy.publishedAt = *changes.publishedAt;
  return copy;
}

std::size_t DistributionEntity::hashCode() const {
  return hashValues(id, projectId, userId, name, description, photos, isPublished, shareUrl, createdAt, updatedAt,
                    publishedAt);
}

QString DistributionEntity::toString() const {
  return RecordText("DistributionEntity")("id", id)("projectId", projectId)("userId", userId)("name", name)(
             "description", description)("photos", photos)("isPublished", isPublished)("shareUrl", shareUrl)(
             "createdAt", createdAt)("updatedAt", updatedAt)("publishedAt", publishedAt)
      .text();
}

}  // namespace tarnovella
