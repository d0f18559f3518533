// The face-recognition client against the stand-in server: the request it sends, the strict and bounded
// reading of replies, the 30 s limit on the status (virtual time), and the converter's face records.
#include <gtest/gtest.h>

#include <QFile>

#include "features/distribution/data/services/face_recognition_api_service.h"
#include "preparation_fixture.h"

namespace tarnovella {
namespace {

using std::chrono::seconds;
using testing::FaceServer;
using testing::run;

// Runs the face-recognition client against a scripted server and checks both directions of the
// exchange. A test sets the server's next reply, writes a picture to disk, sends it through the
// client and then inspects the parsed response or the request the server recorded. The timeout
// test starts the call itself, because the clock has to move while the request is still open. The
// converter test needs no server: it parses JSON text directly and compares the resulting face
// records.
class FaceClient : public testing::PreparationFixture {
 protected:
  // Turns the asynchronous call into a plain return value by settling until the watched result is
  // done.
  FaceRecognitionResponse ask(const QString& image) {
    const auto asking = watch(FaceRecognitionApiService::recognizeFaces(image));
    EXPECT_TRUE(settle([&] { return asking.isDone(); }));
    return asking.value();
  }
  QString image() { return jpegFile("face.jpg", {64, 48}); }
};

TEST_F(FaceClient, RepliesAreReadStrictlyAndEveryProblemIsAnUnsuccessfulReply) {
  const QByteArray tooLong = [] {
    QByteArray numbers;
    // The inclusive bound writes kMaxEmbeddingLength + 1 numbers, one more than allowed. They are
    // reals because an integer item is refused for its own reason, which would hide the length
    // check.
    for (int i = 0; i <= FaceRecognitionApiService::kMaxEmbeddingLength; ++i) numbers += (i ? ",0.5" : "0.5");
    return "{\"success\":true,\"results\":[{\"faces\":[{\"embedding\":[" + numbers + "]}]}]}";
  }();
  struct Case {
    const char* what;
    FaceServer::Reply reply;
    bool success;
    const char* error;  // the start of the error text; null for none
  };
  // Each broken body aims at one fault. The oversized one is 5 MiB of spaces before an object, and
  // leading whitespace is legal JSON, so syntax is not the problem. The Latin-1 one carries the
  // single byte E9, which is not valid UTF-8 there.
  const std::vector<Case> cases = {
      {"faces", {.body = FaceServer::facesBody({{10, 60, 80, 20}})}, true, nullptr},
      {"a reply that says it failed", {.body = R"({"success":false,"error":"no model"})"}, false, "no model"},
      {"status 500", {.status = 500, .body = "{}"}, false, "API request failed with status: 500"},
      {"an array", {.body = "[]"}, false, "Face recognition failed: "},
      {"a real at the top", {.body = "10.0"}, false, "Face recognition failed: "},
      {"not JSON", {.body = "<html>"}, false, "Face recognition failed: "},
      {"an integer embedding item",
       {.body = R"({"success":true,"results":[{"faces":[{"embedding":[0.5,0]}]}]})"},
       false,
       "Face recognition failed: "},
      {"a wrong-typed count", {.body = R"({"success":true,"total_images":"1"})"}, false, "Face recognition failed: "},
      {"a vector beyond the bound", {.body = tooLong}, false, "Face recognition failed: "},
      {"vectors of two lengths",
       {.body = R"({"success":true,"results":[{"faces":[{"embedding":[0.5,0.5]},{"embedding":[0.5]}]}]})"},
       false,
       "Face recognition failed: "},
      {"a body beyond 4 MiB", {.body = QByteArray(5 * 1024 * 1024, ' ') + "{}"}, false, "Face recognition failed: "},
      {"text/plain without charset reads as Latin-1",
       {.contentType = "text/plain", .body = "{\"success\":false,\"error\":\"caf\xe9\"}"},
       false,
       "caf\u00e9"},
      {"no content type at all", {.contentType = "", .body = R"({"success":true})"}, true, nullptr},
  };
  const QString photo = image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    faceServer.setReply(c.reply);
    const FaceRecognitionResponse reply = ask(photo);
    EXPECT_EQ(reply.success, c.success);
    if (c.error) {
      // The next line dereferences the optional, so a missing error must end the test here.
      ASSERT_TRUE(reply.error);
      // Only the start is compared, so whatever detail follows the fixed prefix may vary.
      EXPECT_TRUE(reply.error->startsWith(QString::fromUtf8(c.error))) << reply.error->toStdString();
    } else {
      EXPECT_FALSE(reply.error);
    }
    // Replies the client gave up on must carry no partly read data: a total_images of "1" as a
    // string still leaves the count at 0.
    if (!c.success && QByteArray(c.error).startsWith("Face")) {
      EXPECT_EQ(reply.totalImages, 0);
      EXPECT_TRUE(reply.results.empty());
    }
  }

  EXPECT_EQ(ask(files.filePath("missing.jpg")).error, "Image file does not exist");

  // No status within 30 s (virtual time).
  faceServer.setReply({.status = 0});
  // ask() would settle until the call is done, leaving no chance to advance the clock in between.
  const auto held = watch(FaceRecognitionApiService::recognizeFaces(photo));
  // The request must have reached the server before the clock moves, so that the 30 s run out on
  // an open request.
  ASSERT_TRUE(settle([&] { return faceServer.inFlight() == 1; }));
  ASSERT_TRUE(advanceWhenWaiting(seconds(30)));
  ASSERT_TRUE(settle([&] { return held.isDone(); }));
  EXPECT_TRUE(held.value().error->startsWith("Face recognition failed: "));

  // No server at all.
  const AppConfig::ScopedOverride closed({.faceRecognitionBaseUrl = QStringLiteral("http://127.0.0.1:1")});
  // The override lasts until the end of the scope, so this check has to follow those that need the
  // server.
  EXPECT_TRUE(ask(photo).error->startsWith("Face recognition failed: "));
}

TEST_F(FaceClient, TheRequestIsOnePartWithTheFileAndANameThatStaysInsideItsQuotes) {
  faceServer.setReply({.body = FaceServer::facesBody({})});
  // The actual name holds a quote, one backslash followed by the letters na, and then a real
  // newline.
  const QString name = QStringLiteral("we\"ird\\na\nme.jpg");
  const QByteArray bytes = testing::encodeImage(testing::gradientImage(64, 48), "JPEG");
  const QString path = writeFile(name, bytes);
  ASSERT_TRUE(ask(path).success);
  ASSERT_EQ(faceServer.requests().size(), 1u);
  const FaceServer::Request& request = faceServer.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v1/face-recognition/");
  EXPECT_TRUE(request.contentType.startsWith("multipart/form-data"));
  ASSERT_EQ(request.parts.size(), 1u);
  const FaceServer::Part& part = request.parts[0];
  EXPECT_EQ(part.name, "images");
  EXPECT_EQ(part.contentType, "application/octet-stream");
  EXPECT_EQ(part.content, bytes);
  // The quote and the backslash come back unchanged, while the newline arrives as the text %0A.
  EXPECT_EQ(part.fileName, "we\"ird\\na%0Ame.jpg");
  // A raw newline in the name would split its header and raise this count above two.
  EXPECT_EQ(part.headerLines.size(), 2) << part.headerLines.join(" | ").toStdString();
}

TEST_F(FaceClient, TheConverterTakesTheFirstImagesFacesWithSharedIds) {
  const auto read = [](const char* body) { return FaceRecognitionResponse::fromJson(nlohmann::json::parse(body)); };
  // No image result leaves both lists unset, whereas an image without faces, below, gives lists
  // that are set but empty.
  const FaceData none =
      FaceDataConverter::convertApiResponseToFaceData(read(R"({"success":true,"total_images":1,"results":[]})"));
  EXPECT_FALSE(none.faceDetections);
  EXPECT_FALSE(none.faceEmbeddings);
  const FaceData empty = FaceDataConverter::convertApiResponseToFaceData(
      read(R"({"success":true,"results":[{"faces_found":0,"faces":[]}]})"));
  ASSERT_TRUE(empty.faceDetections && empty.faceEmbeddings);
  EXPECT_TRUE(empty.faceDetections->empty());
  EXPECT_TRUE(empty.faceEmbeddings->empty());

  const FaceData two = FaceDataConverter::convertApiResponseToFaceData(read(R"({"success":true,"results":[
      {"faces":[{"face_index":0,"location":{"top":10,"right":60,"bottom":80,"left":20},"embedding":[0.25,0.5],"confidence":1},
                {"face_index":0,"embedding":[0.75,1.0],"confidence":0.5}]},
      {"faces":[{"face_index":7}]}]})"));
  // The second face counts although it has no location; the face of the second image would have
  // made three.
  ASSERT_EQ(two.faceDetections->size(), 2u) << "only the first image result counts";
  // The box edges become left, top, width and height: 20, 10, 60 - 20 = 40 and 80 - 10 = 70.
  EXPECT_EQ((*two.faceDetections)[0], (FaceDetection{"face_0", 20.0, 10.0, 40.0, 70.0, 1.0}));
  // Both faces carry face_index 0, so they share an id; the position in the list does not make it
  // unique.
  EXPECT_EQ((*two.faceDetections)[1].faceId, "face_0");
  EXPECT_EQ((*two.faceEmbeddings)[1].faceId, "face_0");
  EXPECT_EQ((*two.faceEmbeddings)[1].embedding.items(), (std::vector<double>{0.75, 1.0}));
}

}  // namespace
}  // namespace tarnovella
