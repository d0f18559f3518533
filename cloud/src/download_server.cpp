/*
 * Answers HTTP requests for stored files over a loopback socket. start() opens the port on the
 * caller's thread and leaves the descriptor in pendingSocket_; serve(), posted to the server's own
 * thread, takes it from there. Each connection then gathers bytes until the blank line that ends
 * the header, checks method, path, object and token in that order, and sends one reply before
 * closing. The descriptor changes hands by atomic exchange, so either serve() or the destructor
 * gets it, not both.
 */
#include "download_server.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tarnovella/cloud/paths.h"

namespace tarnovella::cloud {

namespace {

// Bytes a connection may gather while its header has no end yet: at 16384 it still waits, at 16385
// it is answered 431.
constexpr qsizetype kMaxHeader = 16 * 1024;

// Goes through every byte even after a difference, so the time taken does not show how many
// leading bytes matched; only a differing length returns early. Differences gather in diff: 'a'
// against 'b' leaves 3, and later equal bytes cannot clear it.
bool sameToken(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A status without a case here keeps its number but gets the phrase of 500, so a new status needs
// its own case.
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

// A HEAD reply carries the length a GET would have: for a 5000-byte file, length is 5000 and no
// body follows. With length -1 the body's own size counts. disconnectFromHost() closes only once
// the queued bytes are written.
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

// The phrases of statusText hold no quotes or backslashes, so they go into the JSON unescaped.
void respondError(QTcpSocket* socket, int status, bool head = false) {
  const QByteArray body =
      "{\"error\":{\"code\":" + QByteArray::number(status) + ",\"message\":\"" + statusText(status) + "\"}}";
  respond(socket, status, "application/json; charset=UTF-8", body, head);
}

}  // namespace

Result<std::unique_ptr<DownloadServer>> DownloadServer::start(uint16_t port, Lookup lookup) {
  // The socket is made to listen here, so that the port is known (or refused) at once, without waiting for the
  // server's thread; the server there takes it over and answers what came meanwhile.
  const int socket = listeningSocket(port);
  if (socket < 0)
    return fail(store_code::kUnknown,
                "The download server cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  std::unique_ptr<DownloadServer> server(new DownloadServer(std::move(lookup)));
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
  // Read back from the socket because port 0 lets the system choose one.
  server->port_ = ntohs(bound.sin_port);
  // Stored before serve() is posted: a serve() that found -1 would return and never listen.
  server->pendingSocket_ = socket;
  server->thread_.post([raw = server.get()] { raw->serve(); });
  return server;
}

// The listening server and the connections live on the thread and go with it; a socket it never took over is
// closed here.
DownloadServer::~DownloadServer() {
  // Stopped first, since serve() and the connection handlers use this object and its lookup_.
  thread_.stop();
  if (const int socket = pendingSocket_.exchange(-1); socket >= 0) ::close(socket);
}

int DownloadServer::listeningSocket(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  // As a Qt server listens: the address may be bound again while old connections wait out their end.
  const int reuse = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(socket, 50) != 0) {
    // close() may change errno, which start() puts in its message.
    const int error = errno;
    ::close(socket);
    errno = error;
    return -1;
  }
  return socket;
}

void DownloadServer::serve() {
  const int socket = pendingSocket_.exchange(-1);
  if (socket < 0) return;
  auto* listening = new QTcpServer(thread_.context());
  // On failure the descriptor is still ours, and pendingSocket_ no longer holds it, so it is
  // closed here.
  if (!listening->setSocketDescriptor(socket)) {
    qWarning("The download server cannot take over its socket: %s", qPrintable(listening->errorString()));
    ::close(socket);
    return;
  }
  QTcpServer& server = *listening;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, this] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      auto buffer = std::make_shared<QByteArray>();
      auto answered = std::make_shared<bool>(false);
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, answered, this] {
        // Whatever comes after the answered request is read and dropped, so a second request on
        // the connection gets no reply.
        if (*answered) {
          socket->readAll();
          return;
        }
        buffer->append(socket->readAll());
        // The whole buffer is searched, as the four bytes may arrive split over two reads.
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
        // For "/a%2Fb?token=x", q is 6 and the five characters "a%2Fb" are taken; unescaping comes
        // after the split, so an escaped '?' stays in the path.
        const QByteArray rawPath = target.mid(1, q < 0 ? -1 : q - 1);
        std::string token;
        if (q >= 0) {
          for (const QByteArray& pair : target.mid(q + 1).split('&')) {
            if (pair.startsWith("token=")) {
              std::string decoded;
              // A token that does not unescape is passed over; of several, the last that does
              // counts.
              if (unescapeObjectPath(pair.mid(6).toStdString(), decoded)) token = decoded;
            }
          }
        }
        std::string path;
        if (!unescapeObjectPath(rawPath.toStdString(), path) || !validateObjectPath(path))
          return respondError(socket, 400, head);
        // Called on the server's thread, so the lookup must be able to run there.
        const auto served = lookup_(path);
        if (!served) return respondError(socket, 404, head);
        // The empty check refuses a request without a token even if the object's own token is
        // empty.
        if (token.empty() || !sameToken(token, served->token)) return respondError(socket, 403, head);
        QFile file(QString::fromStdString(served->file));
        if (!file.open(QIODevice::ReadOnly)) return respondError(socket, 404, head);
        const QByteArray contentType = QByteArray::fromStdString(served->contentType);
        if (head) return respond(socket, 200, contentType, {}, true, file.size());
        respond(socket, 200, contentType, file.readAll(), false);
      });
    }
  });
}

}  // namespace tarnovella::cloud
