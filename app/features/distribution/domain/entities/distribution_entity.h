#pragma once

#include <QString>

#include <cstddef>
#include <optional>

#include "core/cloud/cloud_values.h"
#include "core/utils/date_time.h"
#include "core/utils/shared_list.h"

namespace tarnovella {

// The records of a project's distribution: the distribution, its photos, and the face boxes and face vectors
// the face-recognition server found in each photo. All are values never changed once made; a copy shares the
// lists and the metadata map of the record it came from. Equality compares every field, numbers as floating
// point (a NaN never equals) and the lists and the metadata map by identity (see SharedList): two records
// holding equal copies of one list are unequal. Dates are local times.

// One face box, in pixels of the stored photo.
struct FaceDetection {
  QString faceId{};
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double confidence = 0.0;

  bool operator==(const FaceDetection&) const = default;
  std::size_t hashCode() const;
  // "FaceDetection(faceId: f1, x: 10.0, y: 20.0, width: 30.0, height: 40.0, confidence: 0.9)"
  QString toString() const;

  // {face_id, x, y, width, height, confidence}: the id in snake case, like the face-recognition server's fields;
  // the numbers always as reals.
  CloudMap toJson() const;
  // A missing or null face_id gives the empty id, a missing or null number 0.0; an integer number becomes a
  // real. Any other kind throws std::invalid_argument.
  static FaceDetection fromJson(const CloudMap& map);
};

// The feature vector of one face; faceId is the id of the face's box.
struct FaceEmbedding {
  QString faceId{};
  SharedList<double> embedding{};
  double confidence = 0.0;

  bool operator==(const FaceEmbedding&) const = default;
  std::size_t hashCode() const;
  // "FaceEmbedding(faceId: f1, embedding: 128D, confidence: 0.9)": the vector by its length.
  QString toString() const;

  // {face_id, embedding (reals), confidence}.
  CloudMap toJson() const;
  // face_id and confidence as for a box; a missing or null embedding is empty, otherwise every item must be a
  // real already (an integer item throws std::invalid_argument, which fails the read of the whole distribution).
  static FaceEmbedding fromJson(const CloudMap& map);
};

// The metadata map of a photo (width, height, originalName, uploadedAt, originalSize, compressed, as the upload
// manager fills it; readers take whatever it holds), shared as the lists are.
using PhotoMetadata = SharedValue<CloudMap>;

// One photo of a distribution. Its id also names its objects in the cloud file store.
struct DistributionPhoto {
  QString id{};
  QString name{};
  QString url{};
  QString thumbnailUrl{};
  qint64 size = 0;
  QString mimeType{};
  PhotoMetadata metadata{};
  DateTime uploadedAt{};
  // Absent when face recognition did not run or failed; empty when it found no face.
  std::optional<SharedList<FaceDetection>> faceDetections{};
  std::optional<SharedList<FaceEmbedding>> faceEmbeddings{};

  bool operator==(const DistributionPhoto&) const = default;
  std::size_t hashCode() const;
  // "DistributionPhoto(id: …, name: …, …, faceEmbeddings: …)", every field in order, absent values as null.
  QString toString() const;
};

// A change of an optional field in copyWith: nullopt keeps the value; an empty inner value
// (`std::optional<QString>()`) removes it.
template <typename T>
using OptionalChange = std::optional<std::optional<T>>;

// One project's distribution: the document "distributions/<id>".
struct DistributionEntity {
  QString id{};
  QString projectId{};
  QString userId{};
  QString name{};
  std::optional<QString> description{};
  // In stored order; uploads append at the end.
  SharedList<DistributionPhoto> photos{};
  bool isPublished = false;
  std::optional<QString> shareUrl{};
  DateTime createdAt{};
  DateTime updatedAt{};
  std::optional<DateTime> publishedAt{};
  // Stored photos that could not be read and are left out of `photos` (never written: the stored array keeps
  // them as they are).
  int unreadablePhotos = 0;

  // The fields a copy replaces; the others are taken over.
  struct Changes {
    std::optional<QString> id = std::nullopt;
    std::optional<QString> projectId = std::nullopt;
    std::optional<QString> userId = std::nullopt;
    std::optional<QString> name = std::nullopt;
    OptionalChange<QString> description = std::nullopt;
    std::optional<SharedList<DistributionPhoto>> photos = std::nullopt;
    std::optional<bool> isPublished = std::nullopt;
    OptionalChange<QString> shareUrl = std::nullopt;
    std::optional<DateTime> createdAt = std::nullopt;
    std::optional<DateTime> updatedAt = std::nullopt;
    OptionalChange<DateTime> publishedAt = std::nullopt;
  };
  // A plain record; DistributionModel::copyWith gives a model.
  DistributionEntity copyWith() const { return *this; }
  DistributionEntity copyWith(const Changes& changes) const;

  // Equal to any record with the same eleven fields, whether a model or not.
  bool operator==(const DistributionEntity&) const = default;
  std::size_t hashCode() const;
  // "DistributionEntity(id: …, projectId: …, …, publishedAt: …)", absent values as null.
  QString toString() const;
};

}  // namespace tarnovella
