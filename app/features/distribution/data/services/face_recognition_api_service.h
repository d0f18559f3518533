#pragma once

#include <QString>

#include <QCoroTask>

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <vector>

#include "features/distribution/domain/entities/distribution_entity.h"

namespace tarnovella {

// A face's edges in pixels of the image that was sent.
struct FaceLocation {
  int top = 0;
  int right = 0;
  int bottom = 0;
  int left = 0;

  static FaceLocation fromJson(const nlohmann::json& json);
  struct Box {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
  };
  Box toBoundingBox() const;
};

struct FaceResult {
  int faceIndex = 0;
  FaceLocation location;
  std::vector<double> embedding;
  double confidence = 0.0;

  static FaceResult fromJson(const nlohmann::json& json);
};

struct ImageResult {
  int facesFound = 0;
  std::vector<FaceResult> faces;

  static ImageResult fromJson(const nlohmann::json& json);
};

// The face server's reply, or one the client made for a problem (success false, no results, an error).
struct FaceRecognitionResponse {
  bool success = false;
  int totalImages = 0;
  std::vector<ImageResult> results;
  std::optional<QString> error;

  // Reads strictly: a value of another JSON type than its key takes (an integer where a real belongs too)
  // throws std::invalid_argument. Replies beyond sane bounds (face count, vector length, numbers that are
  // not finite, vectors of different lengths) are refused the same way.
  static FaceRecognitionResponse fromJson(const nlohmann::json& json);
  static FaceRecognitionResponse unsuccessful(QString error);
};

// Sends one image to the face-recognition server and reads its reply. Never fails: every problem is an
// unsuccessful reply.
class FaceRecognitionApiService final {
 public:
  FaceRecognitionApiService() = delete;

  static constexpr const char* kPath = "/v1/face-recognition/";
  static constexpr qint64 kMaxReplyBytes = 4 * 1024 * 1024;
  static constexpr int kMaxFaces = 1000;
  static constexpr int kMaxEmbeddingLength = 2048;

  static QCoro::Task<FaceRecognitionResponse> recognizeFaces(QString imagePath);

  // The file name as it goes inside the quotes of the part's header: `"` and `\` as quoted pairs, CR and LF
  // percent-encoded, so that no name ends the header line or its quotes.
  static QByteArray quotedFileName(const QString& name);
  // The reply's body as text by its content type's charset (UTF-8 for JSON without one, else Latin-1).
  static QString bodyText(const QByteArray& body, const QByteArray& contentType);
};

// The face records a distribution photo stores, from a reply.
struct FaceData {
  std::optional<SharedList<FaceDetection>> faceDetections;
  std::optional<SharedList<FaceEmbedding>> faceEmbeddings;
};

class FaceDataConverter final {
 public:
  FaceDataConverter() = delete;

  // The faces of the first image result only; both absent when the reply is unsuccessful or has none.
  static FaceData convertApiResponseToFaceData(const FaceRecognitionResponse& response);
  static std::vector<FaceDetection> convertToFaceDetections(const std::vector<FaceResult>& faces);
  static std::vector<FaceEmbedding> convertToFaceEmbeddings(const std::vector<FaceResult>& faces);
};

}  // namespace tarnovella
