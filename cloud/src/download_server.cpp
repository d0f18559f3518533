#include "download_server.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "tarnovella/cloud/paths.h"

namespace tarnovella::cloud {

namespace {

constexpr qsizetype kMaxHeader = 16 * 1024;

bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

QByteArray statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

void respond(QTcpSocket* socket, int status, const QByteArray& contentType, const QByteArray& body, bool head,
             qint64 length = -1) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " " + statusText(status) + "\r\n";
  out += "Content-Type: " + contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(length >= 0 ? length : body.size()) + "\r\n";
  out += "Cache-Control: private, max-age=0\r\nConnection: close\r\n\r\n";
  socket->write(out);
  if (!head) socket->write(body);
  socket->disconnectFromHost();
}

void respondError(QTcpSocket* socket, int status, bool head = false) {
  const QByteArray body =
      "{\"error\":{\"code\":" + QByteArray::number(status) + ",\"message\":\"" + statusText(status) + "\"}}";
  respond(socket, status, "application/json; charset=UTF-8", body, head);
}

}  // namespace

Result<std::unique_ptr<DownloadServer>> DownloadServer::start(uint16_t port, Lookup lookup) {
  std::unique_ptr<DownloadServer> server(new DownloadServer(std::move(lookup)));
  std::string error;
  server->thread_.runAndWait([&] { error = server->listen(port); });
  if (!error.empty()) return fail(store_code::kUnknown, error);
  return server;
}

// The listening server and the connections live on the thread and go with it.
DownloadServer::~DownloadServer() { thread_.stop(); }

std::string DownloadServer::listen(uint16_t requestedPort) {
  auto* listening = new QTcpServer(thread_.context());
  if (!listening->listen(QHostAddress::LocalHost, requestedPort)) {
    return "The download server cannot listen on 127.0.0.1:" + std::to_string(requestedPort) + ": " +
           listening->errorString().toStdString();
  }
  port_ = listening->serverPort();
  QTcpServer& server = *listening;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      auto buffer = std::make_shared<QByteArray>();
      auto answered = std::make_shared<bool>(false);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, answered, this] {
        if (*answered) {
          socket->readAll();
          return;
        }
        buffer->append(socket->readAll());
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
          if (buffer->size() > kMaxHeader) {
            *answered = true;
            respondError(socket, 431);
          }
          return;
        }
        *answered = true;
        const QByteArray requestLine = buffer->left(buffer->indexOf("\r\n"));
        const QList<QByteArray> parts = requestLine.split(' ');
        if (parts.size() != 3 || !parts[2].startsWith("HTTP/1.")) return respondError(socket, 400);
        const bool head = parts[0] == "HEAD";
        if (parts[0] != "GET" && !head) return respondError(socket, 405);
        const QByteArray target = parts[1];
        if (!target.startsWith('/')) return respondError(socket, 400, head);
        const qsizetype q = target.indexOf('?');
        const QByteArray rawPath = target.mid(1, q < 0 ? -1 : q - 1);
        std::string token;
        if (q >= 0) {
          for (const QByteArray& pair : target.mid(q + 1).split('&')) {
            if (pair.startsWith("token=")) {
              std::string decoded;
              if (unescapeObjectPath(pair.mid(6).toStdString(), decoded)) token = decoded;
            }
          }
        }
        std::string path;
        if (!unescapeObjectPath(rawPath.toStdString(), path) || !validateObjectPath(path))
          return respondError(socket, 400, head);
        const auto served = lookup_(path);
        if (!served) return respondError(socket, 404, head);
        if (token.empty() || !sameToken(token, served->token)) return respondError(socket, 403, head);
        QFile file(QString::fromStdString(served->file));
        if (!file.open(QIODevice::ReadOnly)) return respondError(socket, 404, head);
        const QByteArray contentType = QByteArray::fromStdString(served->contentType);
        if (head) return respond(socket, 200, contentType, {}, true, file.size());
        respond(socket, 200, contentType, file.readAll(), false);
      });
    }
  });
  return {};
}

}  // namespace tarnovella::cloud
