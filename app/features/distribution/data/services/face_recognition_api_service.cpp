/*
 * Posts one image to the face server as a multipart form, reads the JSON reply strictly and turns
 * the faces of its first image result into the records a photo stores. recognizeFaces drives the
 * exchange: it streams the file, gathers the body under a size cap, decodes it with bodyText and
 * hands it to FaceRecognitionResponse::fromJson, which descends through image, face and location.
 * The parsers throw on a value they refuse, and recognizeFaces catches that and answers with an
 * unsuccessful reply. FaceDataConverter is a separate step that the caller takes afterwards.
 */
#include "features/distribution/data/services/face_recognition_api_service.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/async/completer.h"
#include "core/async/timeout.h"
#include "core/bloc/dev_log.h"
#include "core/config/app_config.h"
#include "core/services/service_error.h"

namespace tarnovella {

using nlohmann::json;

namespace {

// Builds the one message form the parsers share, for example "faces" must be an array, with the
// key in quotes. It never returns, so the callers go on as if the value were right.
[[noreturn]] void wrongType(const char* key, const char* expected) {
  throw std::invalid_argument(std::string("\"") + key + "\" must be " + expected);
}

bool isInteger(const json& value) { return value.is_number_integer(); }

// The value of `key` in `object`, none when missing or null.
const json* field(const json& object, const char* key) {
  // The pointer returned leads into the parsed document and is valid only while that document
  // lives. A null value counts as missing, so optional keys have a single "not there" case.
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// A missing or null key reads as 0. A real such as 3.0 is refused, because the test is on the JSON
// type and not on the value.
int integerOf(const json& object, const char* key) {
  const json* value = field(object, key);
  if (!value) return 0;
  if (!isInteger(*value)) wrongType(key, "an integer");
  // Read as 64 bits first, so that 3000000000 is seen to be out of range and refused instead of
  // being cut down to an int.
  const auto number = value->get<std::int64_t>();
  if (number < INT32_MIN || number > INT32_MAX) wrongType(key, "an integer within range");
  return int(number);
}

const json& objectOf(const json& value, const char* what) {
  if (!value.is_object()) wrongType(what, "an object");
  return value;
}

// Returns null for a missing array, which the callers take as "leave the vector empty"; a value of
// another type throws.
const json* arrayOf(const json& object, const char* key) {
  const json* value = field(object, key);
  if (value && !value->is_array()) wrongType(key, "an array");
  return value;
}

// Hands the value back so that the check can wrap a read in place.
double finite(double value, const char* key) {
  if (!std::isfinite(value)) wrongType(key, "a finite number");
  return value;
}

// A face server's reply may say anything; one that makes the client build beyond these bounds is refused.
constexpr std::size_t kMaxResults = 100;

}  // namespace

FaceLocation FaceLocation::fromJson(const json& json) {
  objectOf(json, "location");
  // The values follow the order in which the fields are declared (top, right, bottom, left);
  // reordering either side alone would swap edges silently.
  return {integerOf(json, "top"), integerOf(json, "right"), integerOf(json, "bottom"), integerOf(json, "left")};
}

FaceLocation::Box FaceLocation::toBoundingBox() const {
  // The edges are widened to double before subtracting, so that far-apart ints cannot overflow.
  // Top 10, right 110, bottom 60, left 30 gives x 30, y 10, width 80, height 50.
  return {double(left), double(top), double(right) - double(left), double(bottom) - double(top)};
}

FaceResult FaceResult::fromJson(const json& json) {
  objectOf(json, "face");
  FaceResult face;
  face.faceIndex = integerOf(json, "face_index");
  if (const auto* location = field(json, "location")) face.location = FaceLocation::fromJson(*location);
  if (const auto* embedding = arrayOf(json, "embedding")) {
    // The length is tested before reserve, so an oversized array is refused before memory is set
    // aside for it.
    if (embedding->size() > std::size_t(FaceRecognitionApiService::kMaxEmbeddingLength)) {
      wrongType("embedding", "at most 2048 numbers long");
    }
    face.embedding.reserve(embedding->size());
    for (const auto& item : *embedding) {
      // Only JSON reals pass here: 1.0 is accepted and 1 is refused. Confidence below is looser
      // and takes either kind of number.
      if (!item.is_number_float()) wrongType("embedding", "an array of real numbers");
      face.embedding.push_back(finite(item.get<double>(), "embedding"));
    }
  }
  if (const auto* confidence = field(json, "confidence")) {
    if (!confidence->is_number()) wrongType("confidence", "a number");
    face.confidence = finite(confidence->get<double>(), "confidence");
  }
  return face;
}

ImageResult ImageResult::fromJson(const json& json) {
  objectOf(json, "image result");
  ImageResult image;
  // Read for its type check alone; the value is dropped. The image name on the next line is
  // treated the same way.
  integerOf(json, "image_index");
  if (const auto* name = field(json, "image_name"); name && !name->is_string()) wrongType("image_name", "a text");
  // This is the server's own count. It is not compared with the length of the faces array, and
  // recognizeFaces uses it only for its log line.
  image.facesFound = integerOf(json, "faces_found");
  if (const auto* faces = arrayOf(json, "faces")) {
    if (faces->size() > std::size_t(FaceRecognitionApiService::kMaxFaces)) wrongType("faces", "at most 1000 faces");
    for (const auto& face : *faces) image.faces.push_back(FaceResult::fromJson(face));
  }
  return image;
}

FaceRecognitionResponse FaceRecognitionResponse::fromJson(const json& json) {
  objectOf(json, "the reply");
  FaceRecognitionResponse response;
  // Without this key success stays false, and convertApiResponseToFaceData then yields no face
  // data even if results are present.
  if (const auto* success = field(json, "success")) {
    if (!success->is_boolean()) wrongType("success", "a boolean");
    response.success = success->get<bool>();
  }
  response.totalImages = integerOf(json, "total_images");
  if (const auto* results = arrayOf(json, "results")) {
    if (results->size() > kMaxResults) wrongType("results", "at most 100 image results");
    for (const auto& image : *results) response.results.push_back(ImageResult::fromJson(image));
  }
  if (const auto* error = field(json, "error")) {
    if (!error->is_string()) wrongType("error", "a text");
    response.error = QString::fromStdString(error->get<std::string>());
  }
  // Vectors of one reply are compared with each other later, so they must be of one kind.
  std::size_t length = 0;
  // The first non-empty vector sets the length for the whole reply, across images. Lengths 128, 0,
  // 128 pass, since a face without a vector is skipped; 128 followed by 512 throws.
  for (const ImageResult& image : response.results) {
    for (const FaceResult& face : image.faces) {
      if (face.embedding.empty()) continue;
      if (length == 0) length = face.embedding.size();
      if (face.embedding.size() != length) wrongType("embedding", "of one length in the whole reply");
    }
  }
  return response;
}

FaceRecognitionResponse FaceRecognitionResponse::unsuccessful(QString error) {
  FaceRecognitionResponse response;
  response.error = std::move(error);
  return response;
}

QByteArray FaceRecognitionApiService::quotedFileName(const QString& name) {
  QByteArray quoted;
  // Working byte by byte is sound in UTF-8, because the bytes of a multi-byte character are all
  // above 127 and cannot be mistaken for a quote, backslash, CR or LF. The name a"b.jpg becomes
  // a\"b.jpg.
  for (const char c : name.toUtf8()) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\r') {
      quoted += "%0D";
    } else if (c == '\n') {
      quoted += "%0A";
    } else {
      quoted += c;
    }
  }
  return quoted;
}

QString FaceRecognitionApiService::bodyText(const QByteArray& body, const QByteArray& contentType) {
  const QList<QByteArray> parts = contentType.split(';');
  // Type and charset are compared in lower case, so Application/JSON; Charset="UTF-8" yields
  // application/json and utf-8. If charset appears twice, the last one wins.
  const QByteArray mediaType = parts.value(0).trimmed().toLower();
  std::optional<QByteArray> charset;
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const QByteArray parameter = parts[i].trimmed();
    if (parameter.toLower().startsWith("charset=")) {
      QByteArray value = parameter.mid(8).trimmed();
      // The size test keeps a lone quote from being taken for both the opening and the closing
      // one.
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
      charset = value.toLower();
    }
  }
  if (!charset && mediaType == "application/json") return QString::fromUtf8(body);
  // An absent charset equals none of these names, so the comparisons need no separate check for
  // it.
  if (charset == "utf-8" || charset == "utf8") return QString::fromUtf8(body);
  // ASCII is a subset of Latin-1, so the Latin-1 decoder reads it correctly. It also serves below
  // for every other charset, since each byte maps to some character and decoding cannot fail.
  if (charset == "us-ascii" || charset == "ascii") return QString::fromLatin1(body);
  return QString::fromLatin1(body);
}

QCoro::Task<FaceRecognitionResponse> FaceRecognitionApiService::recognizeFaces(QString imagePath) {
  devLog(QStringLiteral("Starting face recognition for: ") + imagePath);
  // isFile is also false for a folder, which is therefore reported as missing.
  if (!QFileInfo(imagePath).isFile()) {
    devLog(QStringLiteral("Image file does not exist: ") + imagePath);
    co_return FaceRecognitionResponse::unsuccessful(QStringLiteral("Image file does not exist"));
  }
  static QNetworkAccessManager* network = new QNetworkAccessManager();  // the UI thread's, for the process
  QString failure;
  try {
    auto* file = new QFile(imagePath);
    if (!file->open(QIODevice::ReadOnly)) {
      const QString why = file->errorString();
      // The file has no parent yet, so it must be deleted by hand on this path. The error text is
      // taken first because it belongs to the file.
      delete file;
      throw ServiceError(QStringLiteral("Cannot read the image: ") + why);
    }
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"images\"; filename=\"" +
                                                 quotedFileName(QFileInfo(imagePath).fileName()) + '"');
    part.setRawHeader("Content-Type", "application/octet-stream");
    part.setBodyDevice(file);
    // The part only points at the file, which is read while the upload runs, so the file must
    // outlive the upload. The form owns the file and, further down, the reply owns the form;
    // deleting the reply frees all three.
    file->setParent(form);
    form->append(part);

    const QUrl url(AppConfig::faceRecognitionBaseUrl() + QString::fromLatin1(kPath));
    devLog(QStringLiteral("Sending request to: ") + url.toString());
    QNetworkRequest request(url);
    request.setTransferTimeout(0);  // the limit below covers the status and headers only
    QPointer<QNetworkReply> reply = network->post(request, form);
    form->setParent(reply);

    // The buffer and the flag are shared between the slots and this coroutine, so they live as
    // long as either still holds them.
    auto body = std::make_shared<QByteArray>();
    auto overflow = std::make_shared<bool>(false);
    Completer<void> headers;
    Completer<void> finished;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [headers]() mutable { headers.complete(); });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body, overflow] {
      body->append(reply->readAll());
      // The flag goes up before the abort, because abort can emit finished at once and the waiting
      // code must then see why the reply ended.
      if (body->size() > kMaxReplyBytes && !*overflow) {
        *overflow = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [headers, finished]() mutable {
      // A refused connection finishes without any headers. Completing both here ends the wait for
      // headers straight away instead of letting it run to its limit.
      headers.complete();
      finished.complete();
    });
    // Releases the reply on every way out, throws included. deleteLater is used because the
    // coroutine may be resumed from inside one of the reply's own signals, where deleting it
    // directly would be unsafe.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply.data(),
                                                                         [](QNetworkReply* r) { r->deleteLater(); });

    auto waitingHeaders = headers.task();
    // The limit covers the wait for headers only. A body that trickles in is not bounded here; the
    // caller sets its own limit on the whole call.
    const auto answered = co_await timeout(std::move(waitingHeaders), std::chrono::seconds(30));
    if (!answered) {
      reply->abort();
      throw ServiceError(QStringLiteral("No reply from the face server within 30 seconds"));
    }
    // A short reply may have finished already while the headers were awaited; only an unfinished
    // one is waited for.
    if (!finished.isCompleted()) {
      auto waitingBody = finished.task();
      co_await std::move(waitingBody);
    }
    // Picks up bytes that no readyRead announced. They have not passed the slot's size check, so
    // the size is tested again below; exactly 4194304 bytes are still accepted.
    if (reply) body->append(reply->readAll());
    if (*overflow || body->size() > kMaxReplyBytes)
      throw ServiceError(QStringLiteral("The reply is larger than 4 MiB"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came, as with a refused connection, and the network
    // error is the cause. A 404 does have a status and is reported by its number further down.
    if (!status.isValid()) throw ServiceError(reply->errorString());
    QByteArray contentType = reply->rawHeader("Content-Type");
    // With this type and no charset, bodyText decodes as Latin-1.
    if (contentType.isEmpty()) contentType = "application/octet-stream";
    const QString text = bodyText(*body, contentType);
    devLog(QStringLiteral("Response status: %1").arg(status.toInt()));
    devLog(QStringLiteral("Response body: ") + text);
    // Only 200 counts as an answer; another success code such as 204 is reported as a failure too.
    if (status.toInt() != 200) {
      devLog(QStringLiteral("Face recognition failed with status: %1").arg(status.toInt()));
      co_return FaceRecognitionResponse::unsuccessful(
          QStringLiteral("API request failed with status: %1").arg(status.toInt()));
    }
    // toStdString yields UTF-8, which the JSON parser expects, whatever charset the body came in.
    // Malformed JSON throws here and ends in the catch below.
    const FaceRecognitionResponse response = FaceRecognitionResponse::fromJson(json::parse(text.toStdString()));
    int faces = 0;
    for (const ImageResult& image : response.results) faces += image.facesFound;
    devLog(QStringLiteral("Face recognition successful: %1 images processed, %2 total faces detected")
               .arg(response.totalImages)
               .arg(faces));
    co_return response;
  } catch (...) {
    failure = exceptionText(std::current_exception());
  }
  devLog(QStringLiteral("Face recognition error: ") + failure);
  co_return FaceRecognitionResponse::unsuccessful(QStringLiteral("Face recognition failed: ") + failure);
}

FaceData FaceDataConverter::convertApiResponseToFaceData(const FaceRecognitionResponse& response) {
  if (!response.success || response.results.empty()) {
    devLog(QStringLiteral("API response unsuccessful or empty, returning null face data"));
    return {};
  }
  // Both lists are built from the same faces in the same order, so entries at one position carry
  // the same face id. A result without faces gives two present but empty lists, unlike the absent
  // ones returned above.
  const auto& faces = response.results.front().faces;
  std::vector<FaceDetection> boxes = convertToFaceDetections(faces);
  std::vector<FaceEmbedding> vectors = convertToFaceEmbeddings(faces);
  devLog(QStringLiteral("Converted API response: %1 face detections, %2 face embeddings")
             .arg(boxes.size())
             .arg(vectors.size()));
  return {SharedList<FaceDetection>(std::move(boxes)), SharedList<FaceEmbedding>(std::move(vectors))};
}

std::vector<FaceDetection> FaceDataConverter::convertToFaceDetections(const std::vector<FaceResult>& faces) {
  std::vector<FaceDetection> boxes;
  for (const FaceResult& face : faces) {
    const FaceLocation::Box box = face.location.toBoundingBox();
    FaceDetection detection{
        QStringLiteral("face_%1").arg(face.faceIndex), box.x, box.y, box.width, box.height, face.confidence};
    devLog(QStringLiteral("Converted face detection: %1 at (%2, %3) with confidence %4")
               .arg(detection.faceId)
               .arg(box.x)
               .arg(box.y)
               .arg(face.confidence));
    boxes.push_back(std::move(detection));
  }
  return boxes;
}

std::vector<FaceEmbedding> FaceDataConverter::convertToFaceEmbeddings(const std::vector<FaceResult>& faces) {
  std::vector<FaceEmbedding> vectors;
  for (const FaceResult& face : faces) {
    // A face without a vector still gets an entry, with an empty list, which keeps this list
    // parallel to the detections.
    FaceEmbedding embedding{QStringLiteral("face_%1").arg(face.faceIndex), SharedList<double>(face.embedding),
                            face.confidence};
    devLog(QStringLiteral("Converted face embedding: %1 with %2D vector and confidence %3")
               .arg(embedding.faceId)
               .arg(face.embedding.size())
               .arg(face.confidence));
    vectors.push_back(std::move(embedding));
  }
  return vectors;
}

}  // namespace tarnovella
