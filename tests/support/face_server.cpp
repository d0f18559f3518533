#include "support/face_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace tarnovella::testing {
namespace {

// The value of `key="..."` in a header value, with its quoted pairs undone.
QByteArray quotedParameter(const QByteArray& header, const QByteArray& key) {
  const QByteArray marker = key + "=\"";
  qsizetype at = header.indexOf(marker);
  while (at > 0 && header[at - 1] != ' ' && header[at - 1] != ';') at = header.indexOf(marker, at + 1);
  if (at < 0) return {};
  QByteArray value;
  for (qsizetype i = at + marker.size(); i < header.size(); ++i) {
    if (header[i] == '\\' && i + 1 < header.size()) {
      value += header[++i];
    } else if (header[i] == '"') {
      break;
    } else {
      value += header[i];
    }
  }
  return value;
}

QByteArray headerValue(const QList<QByteArray>& lines, const QByteArray& name) {
  for (const QByteArray& line : lines) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) return line.mid(colon + 1).trimmed();
  }
  return {};
}

std::vector<FaceServer::Part> partsOf(const QByteArray& body, const QByteArray& contentType) {
  QByteArray boundary;
  const qsizetype at = contentType.indexOf("boundary=");
  if (at < 0) return {};
  boundary = contentType.mid(at + 9).trimmed();
  if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.indexOf('"', 1) - 1);
  const QByteArray delimiter = "--" + boundary;
  std::vector<FaceServer::Part> parts;
  qsizetype start = body.indexOf(delimiter);
  while (start >= 0) {
    start += delimiter.size();
    if (body.mid(start, 2) == "--") break;
    start += 2;  // CRLF after the delimiter
    const qsizetype next = body.indexOf("\r\n" + delimiter, start);
    if (next < 0) break;
    const QByteArray chunk = body.mid(start, next - start);
    const qsizetype headersEnd = chunk.indexOf("\r\n\r\n");
    FaceServer::Part part;
    for (const QByteArray& line : chunk.left(headersEnd).split('\n')) {
      QByteArray l = line;
      if (l.endsWith('\r')) l.chop(1);
      part.headerLines << l;
    }
    const QByteArray disposition = headerValue(part.headerLines, "Content-Disposition");
    part.name = quotedParameter(disposition, "name");
    part.fileName = quotedParameter(disposition, "filename");
    part.contentType = headerValue(part.headerLines, "Content-Type");
    part.content = chunk.mid(headersEnd + 4);
    parts.push_back(std::move(part));
    start = next + 2;
  }
  return parts;
}

}  // namespace

struct FaceServer::Connection {
  QTcpSocket* socket = nullptr;
  QByteArray buffer;
  bool answered = false;
};

FaceServer::FaceServer(quint16 port) : server_(new QTcpServer(this)) {
  server_->listen(QHostAddress::LocalHost, port);
  connect(server_, &QTcpServer::newConnection, this, &FaceServer::onConnection);
}

bool FaceServer::listening() const { return server_->isListening(); }
quint16 FaceServer::port() const { return server_->serverPort(); }
void FaceServer::setResponder(Responder responder) { responder_ = std::move(responder); }

FaceServer::~FaceServer() {
  for (auto& connection : connections_) {
    if (connection->socket) connection->socket->abort();
  }
}

QString FaceServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_->serverPort()); }

void FaceServer::setReply(Reply reply) { reply_ = std::move(reply); }
void FaceServer::queueReply(Reply reply) { queued_.push_back(std::move(reply)); }

void FaceServer::onConnection() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    Connection* raw = connection.get();
    connections_.push_back(std::move(connection));
    connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onData(*raw); });
    connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->socket = nullptr; });
    socket->setParent(this);
  }
}

void FaceServer::onData(Connection& connection) {
  if (!connection.socket || connection.answered) return;
  connection.buffer += connection.socket->readAll();
  const qsizetype headersEnd = connection.buffer.indexOf("\r\n\r\n");
  if (headersEnd < 0) return;
  QList<QByteArray> lines;
  for (const QByteArray& line : connection.buffer.left(headersEnd).split('\n')) {
    QByteArray l = line;
    if (l.endsWith('\r')) l.chop(1);
    lines << l;
  }
  const qsizetype length = headerValue(lines, "Content-Length").toLongLong();
  if (connection.buffer.size() - headersEnd - 4 < length) return;
  connection.answered = true;

  Request request;
  const QList<QByteArray> first = lines.value(0).split(' ');
  request.method = first.value(0);
  request.path = first.value(1);
  request.contentType = headerValue(lines, "Content-Type");
  request.parts = partsOf(connection.buffer.mid(headersEnd + 4, length), request.contentType);
  Reply reply = reply_;
  if (!queued_.empty()) {
    reply = queued_.front();
    queued_.pop_front();
  } else if (responder_) {
    reply = responder_(request);
  }
  if (keepRequests_) requests_.push_back(std::move(request));
  ++inFlight_;
  peakInFlight_ = std::max(peakInFlight_, inFlight_);
  if (reply.status == 0) return;  // held: never answered
  QTcpSocket* socket = connection.socket;
  QTimer::singleShot(reply.latencyMs, socket, [this, socket, reply] { answer(socket, reply); });
}

void FaceServer::answer(QTcpSocket* socket, const Reply& reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " Reply\r\n";
  if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
  head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (reply.bodyHeld) {
    socket->write(head);
    return;
  }
  socket->write(head + reply.body);
  socket->disconnectFromHost();
  --inFlight_;
}

QByteArray FaceServer::facesBody(const std::vector<Face>& faces, int dimensions) {
  QByteArray list;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    QByteArray vector;
    for (int d = 0; d < dimensions; ++d) {
      if (d > 0) vector += ',';
      vector += QByteArray::number(0.5 + d / 1000.0 + double(i), 'f', 4);
    }
    if (i > 0) list += ',';
    list += "{\"face_index\":" + QByteArray::number(f.faceIndex) +
            ",\"location\":{\"top\":" + QByteArray::number(f.top) + ",\"right\":" + QByteArray::number(f.right) +
            ",\"bottom\":" + QByteArray::number(f.bottom) + ",\"left\":" + QByteArray::number(f.left) +
            "},\"embedding\":[" + vector + "],\"confidence\":0.97}";
  }
  return "{\"success\":true,\"total_images\":1,\"results\":[{\"image_index\":0,\"image_name\":\"photo.jpg\","
         "\"faces_found\":" +
         QByteArray::number(qsizetype(faces.size())) + ",\"faces\":[" + list + "]}]}";
}

}  // namespace tarnovella::testing
