// A stand-in for the face-recognition server: HTTP on 127.0.0.1 at a free port, answering POST
// "/v1/face-recognition/" with the replies a test scripts, and recording what each request carried. The
// face_server program (face_server_program.cpp) runs it on its own, for the real application.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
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

  // Listens on 127.0.0.1 at `port` (0: any free one); listening() says whether it could.
  explicit FaceServer(quint16 port = 0);
  ~FaceServer() override;
  bool listening() const;
  quint16 port() const;

  // "http://127.0.0.1:<port>", for AppConfig's face-recognition address.
  QString baseUrl() const;

  // The reply to every request from now on; queued replies go first, one each.
  void setReply(Reply reply);
  void queueReply(Reply reply);
  // Replies made from each request instead (when no reply is queued); none puts setReply's back.
  using Responder = std::function<Reply(const Request&)>;
  void setResponder(Responder responder);

  const std::vector<Request>& requests() const { return requests_; }
  // Whether requests() keeps what came (on by default; a long-running server turns it off).
  void setKeepRequests(bool keep) { keepRequests_ = keep; }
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
  Responder responder_;
  std::deque<Reply> queued_;
  std::vector<Request> requests_;
  std::vector<std::unique_ptr<Connection>> connections_;
  int inFlight_ = 0;
  int peakInFlight_ = 0;
  bool keepRequests_ = true;
};

}  // namespace tarnovella::testing
