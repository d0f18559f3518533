#pragma once

#include <QString>

#include "core/cloud/cloud_values.h"
#include "core/utils/date_time.h"
#include "features/distribution/domain/entities/distribution_entity.h"

namespace tarnovella {

// A photo in its stored form: one element of a distribution document's "photos" array, which the public web
// app reads too.
struct DistributionPhotoModel final : DistributionPhoto {
  DistributionPhotoModel() = default;
  explicit DistributionPhotoModel(DistributionPhoto photo) : DistributionPhoto(std::move(photo)) {}

  // Keys in this order: id, name, url, thumbnailUrl, size (integer), mimeType, metadata (as held),
  // uploadedAt (local date text), faceDetections and faceEmbeddings (arrays of face maps, or null).
  CloudMap toMap() const;
  // The same map as compact JSON (integers and reals kept apart).
  QString toJson() const;
  // Strict: the texts, the integer size (a real does not count) and the map metadata must be there with those
  // kinds; uploadedAt by the date rule; a face array, when present and not null, must hold maps only. Throws
  // std::invalid_argument otherwise.
  static DistributionPhotoModel fromMap(const CloudMap& map);
};

// A distribution in its stored form, the document "distributions/<id>". Reading a distribution from the
// database gives one; it prints and compares as its base record.
struct DistributionModel final : DistributionEntity {
  DistributionModel() = default;
  explicit DistributionModel(DistributionEntity distribution) : DistributionEntity(std::move(distribution)) {}

  // The same as DistributionEntity::copyWith, keeping the kind.
  DistributionModel copyWith() const { return *this; }
  DistributionModel copyWith(const Changes& changes) const;

  // Keys in this order: id, projectId, userId, name, description, photos (every photo's element form),
  // isPublished, shareUrl, createdAt, updatedAt, publishedAt; dates as local date text, absent values as null
  // (the keys are always there).
  CloudMap toMap() const;
  QString toJson() const;
  // Strict: id, projectId, userId and name text; description and shareUrl text, null or missing; photos an
  // array of photo maps; isPublished a boolean; createdAt and updatedAt by the date rule; publishedAt missing,
  // null, or by the date rule. Throws std::invalid_argument (with the date rule's messages for dates).
  static DistributionModel fromMap(const CloudMap& map);

  // The date rule for a stored date (null for a missing key): a database timestamp gives its instant; a text
  // is read as ISO-8601 ("T" or a blank, an optional fraction, "Z" or an offset, local time without one).
  // Null throws std::invalid_argument "Timestamp cannot be null"; another kind "Invalid timestamp type: " and
  // the kind's name; a text that is no date the date parser's error.
  static DateTime parseTimestamp(const CloudValue* stored);
};

}  // namespace tarnovella
