// Distribution records for tests: a photo with face data, a distribution holding photos.
#pragma once

#include <QString>

#include <vector>

#include "features/distribution/data/models/distribution_model.h"

namespace tarnovella::testing {

// A local date-time from its stored text ("2025-03-05T14:07:09.120").
inline DateTime at(const char* localText) { return DateTime::parse(QString::fromLatin1(localText)); }

// `count` faces, each with a box and a vector of `dimensions` numbers (0.0 among them).
inline std::pair<SharedList<FaceDetection>, SharedList<FaceEmbedding>> faces(int count, int dimensions = 128) {
  std::vector<FaceDetection> boxes;
  std::vector<FaceEmbedding> vectors;
  for (int i = 0; i < count; ++i) {
    const QString id = QStringLiteral("face_%1").arg(i);
    // The box and the vector of one face carry the same id, so the two lists can be matched by id
    // as well as by position. The first number grows by 10 with each face, which keeps the boxes
    // distinct.
    boxes.push_back({id, 10.0 * i, 20.5, 30.0, 40.25, 0.98});
    std::vector<double> numbers;
    // Every seventh number, starting with the first, is exactly 0.0. The others drop by 1 with
    // each face, so vectors differ: at d = 8, face 0 gets 0.008 and face 1 gets -0.992.
    for (int d = 0; d < dimensions; ++d) numbers.push_back(d % 7 == 0 ? 0.0 : d / 1000.0 - i);
    vectors.push_back({id, SharedList<double>(std::move(numbers)), 0.91});
  }
  return {SharedList<FaceDetection>(std::move(boxes)), SharedList<FaceEmbedding>(std::move(vectors))};
}

inline CloudMap photoMetadata(const QString& name, qint64 originalSize = 2'400'000) {
  return CloudMap{{"width", int64_t(1920)},
                  {"height", int64_t(1280)},
                  {"originalName", name.toStdString()},
                  {"uploadedAt", "2025-03-05T14:07:01.000"},
                  {"originalSize", int64_t(originalSize)},
                  {"compressed", true}};
}

// A negative `faceCount` leaves both face fields as the model's defaults, while 0 assigns two
// empty lists.
inline DistributionPhoto photoRecord(const QString& id, int faceCount = 1) {
  DistributionPhoto photo;
  photo.id = id;
  photo.name = id + QStringLiteral(".jpg");
  // Joined with + because QString::arg would take the %2 in "%2F" for a place marker. The path
  // names p1 whatever distribution the photo is put in.
  photo.url = QStringLiteral("http://127.0.0.1:1/projects%2Fp1%2Fdistribution%2F") + id + QStringLiteral("?token=t");
  photo.thumbnailUrl = QStringLiteral("http://127.0.0.1:1/projects%2Fp1%2Fdistribution%2Fthumbnails%2F") + id +
                       QStringLiteral("_thumb?token=t");
  photo.size = 812'345;
  photo.mimeType = QStringLiteral("image/jpeg");
  photo.metadata = photoMetadata(photo.name);
  photo.uploadedAt = at("2025-03-05T14:07:09.120");
  if (faceCount >= 0) {
    auto [boxes, vectors] = faces(faceCount);
    photo.faceDetections = boxes;
    photo.faceEmbeddings = vectors;
  }
  return photo;
}

// With no photos given, the model's own default for the list stays. The times are fixed, with
// updatedAt later than createdAt, so repeated calls give equal values.
inline DistributionModel distributionRecord(const QString& id, const QString& projectId,
                                            std::vector<DistributionPhoto> photos = {}) {
  DistributionModel distribution;
  distribution.id = id;
  distribution.projectId = projectId;
  distribution.userId = QStringLiteral("current_user");
  distribution.name = QStringLiteral("Distribution");
  if (!photos.empty()) distribution.photos = SharedList<DistributionPhoto>(std::move(photos));
  distribution.createdAt = at("2025-03-01T10:00:00.000");
  distribution.updatedAt = at("2025-03-02T11:30:00.250");
  return distribution;
}

}  // namespace tarnovella::testing
