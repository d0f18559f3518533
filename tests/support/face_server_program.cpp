// face_server: the tests' face-recognition stand-in as a program of its own, so that the real application
// can be tried with faces on this machine. It finds no real faces: each photo gets the same number of face
// boxes, laid across its upper half, and vectors made from the photo's own pixels, so that one photo always
// gives the same faces and two photos different ones.
//
//   build/bin/face_server [--port N] [--faces N] [--dimensions N]
//
// Then point the application at it in settings.json beside the user's cloud options:
//   {"faceRecognitionBaseUrl": "http://127.0.0.1:N"}
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/face_server.h"

namespace {

using tarnovella::testing::FaceServer;

QByteArray real(double value) { return QByteArray::number(value, 'f', 6); }

// The pixels of the photo, 16 x 8 in grey, as numbers 0..1; the face's index shifts them, so that the faces
// of one photo differ too.
QByteArray vectorOf(const QImage& small, int face, int dimensions) {
  QByteArray out;
  for (int d = 0; d < dimensions; ++d) {
    const int i = d % (small.width() * small.height());
    const double grey = qGray(small.pixel(i % small.width(), i / small.width())) / 255.0;
    if (d > 0) out += ',';
    out += real(std::fmod(grey + face * 0.137, 1.0));
  }
  return out;
}

FaceServer::Reply answer(const FaceServer::Request& request, int faces, int dimensions) {
  FaceServer::Reply reply;
  const auto part = std::find_if(request.parts.begin(), request.parts.end(),
                                 [](const FaceServer::Part& p) { return p.name == "images"; });
  if (request.method != "POST" || request.path != "/v1/face-recognition/") {
    reply.status = 404;
    reply.body = R"({"success":false,"error":"Not found"})";
    return reply;
  }
  const QImage image = part == request.parts.end() ? QImage() : QImage::fromData(part->content);
  if (image.isNull()) {
    reply.body = R"({"success":false,"total_images":1,"results":[],"error":"The image could not be read"})";
    std::printf("face_server: %s could not be read\n",
                part == request.parts.end() ? "(no image)" : part->fileName.constData());
    std::fflush(stdout);
    return reply;
  }
  const QImage small = image.scaled(16, 8, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const int side = std::max(1, std::min(image.width() / (faces + 1), image.height() / 3));
  const int gap = (image.width() - faces * side) / (faces + 1);
  QByteArray list;
  for (int f = 0; f < faces; ++f) {
    const int left = gap + f * (side + gap);
    const int top = image.height() / 4;
    if (f > 0) list += ',';
    list += "{\"face_index\":" + QByteArray::number(f) + ",\"location\":{\"top\":" + QByteArray::number(top) +
            ",\"right\":" + QByteArray::number(left + side) + ",\"bottom\":" + QByteArray::number(top + side) +
            ",\"left\":" + QByteArray::number(left) + "},\"embedding\":[" + vectorOf(small, f, dimensions) +
            "],\"confidence\":" + real(0.9 + 0.01 * (f % 10)) + "}";
  }
  reply.body = "{\"success\":true,\"total_images\":1,\"results\":[{\"image_index\":0,\"image_name\":\"" +
               part->fileName.toPercentEncoding() + "\",\"faces_found\":" + QByteArray::number(faces) + ",\"faces\":[" +
               list + "]}]}";
  std::printf("face_server: %s (%dx%d): %d faces\n", part->fileName.constData(), image.width(), image.height(), faces);
  std::fflush(stdout);
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A face-recognition server for trying the application"));
  parser.addHelpOption();
  const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("Port on 127.0.0.1 (0: any free one)"), QStringLiteral("port"),
                                QStringLiteral("0"));
  const QCommandLineOption faces({QStringLiteral("f"), QStringLiteral("faces")},
                                 QStringLiteral("Faces found in every photo"), QStringLiteral("count"),
                                 QStringLiteral("1"));
  const QCommandLineOption dimensions(QStringLiteral("dimensions"), QStringLiteral("Numbers in each face vector"),
                                      QStringLiteral("count"), QStringLiteral("128"));
  parser.addOptions({port, faces, dimensions});
  parser.process(app);
  bool ok = false;
  const uint portNumber = parser.value(port).toUInt(&ok);
  if (!ok || portNumber > 65535) parser.showHelp(2);
  const int faceCount = parser.value(faces).toInt(&ok);
  if (!ok || faceCount < 0 || faceCount > 100) parser.showHelp(2);
  const int dimensionCount = parser.value(dimensions).toInt(&ok);
  if (!ok || dimensionCount < 1 || dimensionCount > 4096) parser.showHelp(2);

  FaceServer server{quint16(portNumber)};
  if (!server.listening()) {
    std::fprintf(stderr, "face_server: cannot listen on 127.0.0.1:%u\n", portNumber);
    return 1;
  }
  server.setKeepRequests(false);
  server.setResponder([=](const FaceServer::Request& request) { return answer(request, faceCount, dimensionCount); });
  std::printf("face_server: listening at %s (%d faces per photo)\n", server.baseUrl().toUtf8().constData(), faceCount);
  std::printf("face_server: settings.json: {\"faceRecognitionBaseUrl\": \"%s\"}\n",
              server.baseUrl().toUtf8().constData());
  std::fflush(stdout);
  return app.exec();
}
