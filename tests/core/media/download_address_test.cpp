// An address the embedded file store handed out at an earlier start, kept in a record, still loads after a
// restart whose store listens on another port because another program holds the old one: the picture loader
// and the album PDF's page download fetch it at the port of now, and the port file still names the old port
// for the next start.
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/cloud/cloud_storage.h"
#include "core/cloud/download_addresses.h"
#include "core/services/network_image_loader.h"
#include "core/services/pdf_generation_service.h"
#include "plugins/cloud_backend.h"
#include "support/cloud_channel_fixture.h"
#include "support/image_makers.h"
#include "support/tasks.h"

namespace tarnovella {
namespace {

using testing::run;

class DownloadAddress : public testing::CloudChannelFixture {
 protected:
  void TearDown() override {
    NetworkImageLoader::setFetching(false);
    NetworkImageLoader::clearCache();
    CloudChannelFixture::TearDown();
  }
  QByteArray portFile() {
    QFile file(data.filePath(QStringLiteral("storage/http_port")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
  }
};

TEST_F(DownloadAddress, AStoredAddressStillLoadsAfterARestartWhoseOldPortIsHeldByAnotherProgram) {
  const QString object = QStringLiteral("projects/p1/albums/a1/pages/page_1.jpg");
  const QString other = QStringLiteral("projects/p1/distributions/d1/photo_b.jpg");
  const QByteArray jpeg = testing::encodeImage(testing::solidImage(40, 30, Qt::darkCyan), "JPEG");
  run(CloudStorage::instance().ref(object).putData(jpeg).result());
  run(CloudStorage::instance()
          .ref(other)
          .putData(testing::encodeImage(testing::solidImage(20, 10, Qt::red), "JPEG"))
          .result());
  const QString stored = run(CloudStorage::instance().ref(object).getDownloadURL());
  const QString storedOther = run(CloudStorage::instance().ref(other).getDownloadURL());
  const int oldPort = QUrl(stored).port();
  ASSERT_GT(oldPort, 0);
  EXPECT_EQ(portFile(), QByteArray::number(oldPort)) << "the first start remembers its port";

  // The program ends, another program takes its port, and the program starts again.
  cloud_plugins::CloudBackend::instance().close();
  download_addresses::forgetForTesting();
  QTcpServer otherProgram;
  ASSERT_TRUE(otherProgram.listen(QHostAddress::LocalHost, quint16(oldPort)));
  int askedOfTheOther = 0;
  QObject::connect(&otherProgram, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = otherProgram.nextPendingConnection()) {
      ++askedOfTheOther;
      socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      socket->disconnectFromHost();
    }
  });

  NetworkImageLoader::setFetching(true);
  QObject receiver;
  QList<QSize> pictures;
  QStringList errors;
  // Two at once, as a screen of tiles asks: the second waits for the first one's ask of the port.
  for (const QString& address : {stored, storedOther})
    NetworkImageLoader::load(address, QSize(), ImageFit::contain, &receiver,
                             {.done = [&](const QPixmap& picture) { pictures << picture.size(); },
                              .failed = [&](const QString& error) { errors << error; }});
  ASSERT_TRUE(testing::waitUntil([&] { return pictures.size() + errors.size() == 2; }, std::chrono::seconds(60)));
  std::sort(pictures.begin(), pictures.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
  EXPECT_EQ(pictures, (QList<QSize>{QSize(20, 10), QSize(40, 30)})) << errors.join(u'|').toStdString();
  EXPECT_EQ(run(PdfGenerationService::downloadImage(stored)), jpeg);
  EXPECT_EQ(askedOfTheOther, 0);

  const QString handedOutNow = run(CloudStorage::instance().ref(object).getDownloadURL());
  EXPECT_NE(QUrl(handedOutNow).port(), oldPort);
  EXPECT_EQ(portFile(), QByteArray::number(oldPort)) << "the next start tries the remembered port again";
  std::printf(
      "[ restart ] addresses of port %d (held by another program, asked %d times) loaded from port %d: %d "
      "pictures, %d failed; the port file names %s\n",
      oldPort, askedOfTheOther, QUrl(handedOutNow).port(), int(pictures.size()), int(errors.size()),
      portFile().constData());
}

}  // namespace
}  // namespace tarnovella
