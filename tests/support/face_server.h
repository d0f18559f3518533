// A stand-in for the face-recognition server: HTTP on 127.0.0.1 at a free port, answering POST
// "/v1/face-recognition/" with the replies a test scripts, and recording what each request carried.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace tarnovella::testing {

class FaceServer final : public QObject {
 public:
  struct Reply {
    int status = 200;                             // 0: the connection is accepted and never answered
    QByteArray contentType = "application/json";  // empty: no content-type header at all
    QByteArray body{};
    int latencyMs = 0;      // real milliseconds before the reply goes out
    bool bodyHeld = false;  // the status and headers go out, the body never comes
  };
  struct Part {
    QList<QByteArray> headerLines;  // as sent, without their line ends
    QByteArray name;                // the field name and file name, unquoted
    QByteArray fileName;
    QByteArray contentType;
    QByteArray content;
  };
  struct Request {
    QByteArray method;
    QByteArray path;
    QByteArray contentType;
    std::vector<Part> parts;
  };

  FaceServer();
  ~FaceServer() override;

  // "http://127.0.0.1:<port>", for AppConfig's face-recognition address.
  QString baseUrl() const;

  // The reply to every request from now on; queued replies go first, one each.
  void setReply(Reply reply);
  void queueReply(Reply reply);

  const std::vector<Request>& requests() const { return requests_; }
  int inFlight() const { return inFlight_; }
  int peakInFlight() const { return peakInFlight_; }

  // Reply bodies: one image result with the faces given as {top, right, bottom, left} and a vector of
  // `dimensions` reals each.
  struct Face {
    int top, right, bottom, left;
    int faceIndex = 0;
  };
  static QByteArray facesBody(const std::vector<Face>& faces, int dimensions = 128);

 private:
  struct Connection;
  void onConnection();
  void onData(Connection& connection);
  void answer(QTcpSocket* socket, const Reply& reply);

  QTcpServer* server_;
  Reply reply_;
  std::deque<Reply> queued_;
  std::vector<Request> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  int inFlight_ = 0;
  int peakInFlight_ = 0;
};

}  // namespace tarnovella::testing
