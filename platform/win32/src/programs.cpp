// The calls between programs: a registered message broadcast to every top-level window, of this program and
// of the other programs of the user that registered the same name, and the foreground. Each program listens
// for the names it registered on a local socket of its own, "<hash of the name>-<process id>" in the user's
// runtime folder; a broadcast writes the message to every such socket of the name (a socket whose program is
// gone is removed), and the receiver posts it to its top-level windows. A message id is the same in every
// program for one name. Message boxes: Qt's, or a test's answer.
#include "internal.h"

#include "tv_win32_testing.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QStandardPaths>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>

namespace tarnovella::win32 {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kRegisteredCount = 0x3FFF;

struct Registered {
  QString hash;  // of the name, in the socket names
  QLocalServer* server = nullptr;
};

std::map<UINT, Registered>& registered() {
  static std::map<UINT, Registered> names;
  return names;
}

std::function<void(HWND)>& foregroundObserver() {
  static std::function<void(HWND)> observer;
  return observer;
}

std::function<int(const std::u16string&, const std::u16string&)>& messageBoxAnswer() {
  static std::function<int(const std::u16string&, const std::u16string&)> answer;
  return answer;
}

quint64 hashOf(const std::string& name) {
  quint64 hash = 14695981039346656037ULL;  // FNV-1a
  for (const unsigned char byte : name) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  return hash;
}

QString socketFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  const QString base = runtime.isEmpty() ? QDir::tempPath() + QStringLiteral("/tv-win32-%1").arg(::getuid())
                                         : QString::fromLocal8Bit(runtime);
  return base + QStringLiteral("/tv-win32-messages");
}

// A socket listening at `path` that only the user can connect to, or -1. It is bound in its place and given the
// owner's rights alone before it listens, so nothing can connect to it before then. (Qt's access options bind it
// in a folder of its own beside the place and move it there: a folder made and removed at every start, which the
// file system may take milliseconds to hand out and to free, on the UI thread.)
int listeningSocket(const QString& path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un address{};
  if (name.size() >= qsizetype(sizeof address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  if (::chmod(name.constData(), S_IRWXU) != 0 || ::listen(socket, 50) != 0) {
    ::close(socket);
    ::unlink(name.constData());
    return -1;
  }
  return socket;
}

void listen(UINT id, Registered& entry) {
  const QString folder = socketFolder();
  if (!QDir().mkpath(folder)) return;
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  const QString path = folder + u'/' + entry.hash + u'-' + QString::number(::getpid());
  QLocalServer::removeServer(path);
  const int socket = listeningSocket(path);
  auto* server = new QLocalServer(QCoreApplication::instance());
  if (socket < 0 || !server->listen(socket)) {
    if (socket >= 0) {
      ::close(socket);
      QFile::remove(path);
    }
    detail::log("RegisterWindowMessageW: cannot listen at " + path.toStdString());
    delete server;
    return;
  }
  QObject::connect(server, &QLocalServer::newConnection, server, [server, id] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, id] {
        while (socket->bytesAvailable() >= 16) {
          quint64 values[2] = {0, 0};
          socket->read(reinterpret_cast<char*>(values), sizeof values);
          detail::postToTopLevelWindows(id, static_cast<WPARAM>(values[0]), static_cast<LPARAM>(values[1]));
        }
      });
    }
  });
  entry.server = server;
}

// Writes the message to the other programs that registered its name.
void sendToOtherPrograms(const Registered& entry, WPARAM wparam, LPARAM lparam) {
  const QDir folder(socketFolder());
  const QString own = entry.hash + u'-' + QString::number(::getpid());
  for (const QString& name : folder.entryList({entry.hash + QStringLiteral("-*")}, QDir::System)) {
    if (name == own) continue;
    QLocalSocket socket;
    socket.connectToServer(folder.filePath(name));
    if (!socket.waitForConnected(2000)) {
      // Its program is gone (killed): the socket file is all that is left of it.
      if (socket.error() == QLocalSocket::ConnectionRefusedError || socket.error() == QLocalSocket::ServerNotFoundError)
        QFile::remove(folder.filePath(name));
      continue;
    }
    const quint64 values[2] = {static_cast<quint64>(wparam), static_cast<quint64>(lparam)};
    socket.write(reinterpret_cast<const char*>(values), sizeof values);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
  }
}

}  // namespace

namespace detail {

BOOL broadcast(UINT message, WPARAM wparam, LPARAM lparam) {
  log("PostMessageW(HWND_BROADCAST, " + std::to_string(message) + ")");
  postToTopLevelWindows(message, wparam, lparam);
  if (const auto entry = registered().find(message); entry != registered().end())
    sendToOtherPrograms(entry->second, wparam, lparam);
  return TRUE;
}

}  // namespace detail

namespace testing {

void setForegroundObserver(std::function<void(HWND)> observer) { foregroundObserver() = std::move(observer); }

void setMessageBoxAnswer(std::function<int(const std::u16string& caption, const std::u16string& text)> answer) {
  messageBoxAnswer() = std::move(answer);
}

}  // namespace testing
}  // namespace tarnovella::win32

using namespace tarnovella::win32;

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string text = detail::narrow(name);
  const quint64 hash = hashOf(text);
  const UINT id = kFirstRegistered + static_cast<UINT>(hash % kRegisteredCount);
  Registered& entry = registered()[id];
  if (entry.hash.isEmpty()) {
    entry.hash = QString::number(hash, 16);
    listen(id, entry);
  }
  return id;
}

BOOL AllowSetForegroundWindow(DWORD) { return TRUE; }

BOOL SetForegroundWindow(HWND window) {
  if (!detail::isLive(window) || !window->widget) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  detail::log("SetForegroundWindow");
  window->widget->raise();
  window->widget->activateWindow();
  if (foregroundObserver()) foregroundObserver()(window);
  return TRUE;
}

BOOL IsIconic(HWND window) {
  return detail::isLive(window) && window->widget && window->widget->isMinimized() ? TRUE : FALSE;
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT) {
  const std::u16string said = text ? std::u16string(text) : std::u16string();
  const std::u16string title = caption ? std::u16string(caption) : std::u16string();
  detail::log("MessageBoxW(" + detail::narrow(caption) + ")");
  if (messageBoxAnswer()) return messageBoxAnswer()(title, said);
  QMessageBox box(QMessageBox::Information, QString::fromStdU16String(title), QString::fromStdU16String(said),
                  QMessageBox::Ok, detail::isLive(owner) && owner->widget ? owner->widget.data() : nullptr);
  box.exec();
  return IDOK;
}
