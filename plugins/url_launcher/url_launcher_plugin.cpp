/*
 * Answers a request to open an address by handing it to the desktop's handler. The request must
 * carry exactly one string, which is parsed strictly, checked by isWebAddress and then passed to
 * open. With the test hooks allowed and a log path set, open appends the address to that file
 * instead.
 */
#include "url_launcher_plugin.h"

#include <tarnovella/engine/channels.h>

#include "tv_win32_testing.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QUrl>

namespace {

// Only web addresses: other schemes (file:, javascript:, custom handlers) could start programs.
bool isWebAddress(const QUrl& url) {
  return url.isValid() && (url.scheme() == QStringLiteral("http") || url.scheme() == QStringLiteral("https")) &&
         !url.host().isEmpty();
}

bool open(const QUrl& url) {
  // The test program records the address instead of starting a browser; the shipped one never looks.
  const QByteArray log = tarnovella::win32::testing::testHooksAllowed() ? qgetenv("TV_URL_LAUNCHER_LOG") : QByteArray();
  if (!log.isEmpty()) {
    QFile file(QString::fromLocal8Bit(log));
    if (!file.open(QIODevice::Append | QIODevice::Text)) return false;
    file.write(url.toString(QUrl::FullyEncoded).toUtf8() + '\n');
    return true;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace

void UrlLauncherPluginRegisterWithRegistrar(TvPluginRegistrarRef registrar) {
  using namespace tarnovella;
  if (!registrar) return;
  const engine::RequestChannel launch(engine::Messenger(TvPluginRegistrarGetMessenger(registrar)),
                                      "tarnovella/url_launcher/launch");
  launch.setHandler([](const engine::EncodableList& arguments, engine::Reply reply) {
    const auto* text = arguments.size() == 1 ? std::get_if<std::string>(&arguments[0]) : nullptr;
    if (!text) {
      reply.error("argument_error", "Expected one argument: the address to open.");
      return;
    }
    const QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
    // A refused address answers false, not an error; errors are kept for a malformed call.
    reply.success(isWebAddress(url) && open(url));
  });
}
