// A loopback server of one small JPEG under "/t/<name>", recording every name asked for.
#pragma once

#include <QHttpServer>
#include <QMutex>
#include <QString>

#include <set>

#include "support/image_makers.h"

namespace tarnovella::testing {

class ThumbnailServer {
 public:
  ThumbnailServer() {
    const QByteArray jpeg = encodeImage(gradientImage(96, 64), "JPEG");
    server_.route("/t/<arg>", [this, jpeg](const QString& name) {
      QMutexLocker lock(&mutex_);
      asked_.insert(name);
      return QHttpServerResponse(QByteArrayLiteral("image/jpeg"), jpeg);
    });
    port_ = server_.listen(QHostAddress::LocalHost, 0);
  }
  quint16 port() const { return port_; }
  // The address of a name: base() + name.
  QString base() const { return QStringLiteral("http://127.0.0.1:%1/t/").arg(port_); }
  std::set<QString> paths() {
    QMutexLocker lock(&mutex_);
    return asked_;
  }

 private:
  QHttpServer server_;
  quint16 port_ = 0;
  QMutex mutex_;
  std::set<QString> asked_;
};

}  // namespace tarnovella::testing
