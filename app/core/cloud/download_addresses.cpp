#include "core/cloud/download_addresses.h"

#include <QRegularExpression>

#include <atomic>
#include <optional>

#include "core/async/completer.h"
#include "core/cloud/cloud_storage.h"
#include "core/config/cloud_options.h"

namespace tarnovella::download_addresses {
namespace {

std::atomic<int> knownPort{0};

// The origin's host, its port, and the rest (the object and its token).
const QRegularExpression& form() {
  static const QRegularExpression pattern(QStringLiteral("^http://(127\\.0\\.0\\.1|localhost):(\\d{1,5})(/.*)$"));
  return pattern;
}

// The ask of the store under way (UI thread).
std::optional<Completer<>>& asking() {
  static std::optional<Completer<>> ask;
  return ask;
}

// Any address the store hands out now tells its port: this one's own object's, asked afresh.
QCoro::Task<> askThePort(QString address) {
  try {
    const StorageReference object = CloudStorage::instance().refFromURL(address);
    auto handingOut = object.getDownloadURL();
    co_await std::move(handingOut);
  } catch (...) {
    // The object is gone, or the store does not answer: nothing is learnt.
  }
}

}  // namespace

bool isEmbedded(const QString& address) {
  return CloudProjectOptions::current().usesEmbeddedBackend() && form().match(address).hasMatch();
}

void learn(const QString& handedOut) {
  if (!CloudProjectOptions::current().usesEmbeddedBackend()) return;
  const QRegularExpressionMatch parts = form().match(handedOut);
  if (!parts.hasMatch()) return;
  bool ok = false;
  const int port = parts.captured(2).toInt(&ok);
  if (ok && port > 0 && port < 65536) knownPort = port;
}

QString currentIfKnown(const QString& address) {
  const int port = knownPort;
  if (port == 0 || !CloudProjectOptions::current().usesEmbeddedBackend()) return address;
  const QRegularExpressionMatch parts = form().match(address);
  if (!parts.hasMatch() || parts.captured(2).toInt() == port) return address;
  return QStringLiteral("http://") + parts.captured(1) + u':' + QString::number(port) + parts.captured(3);
}

QCoro::Task<QString> current(QString address) {
  while (knownPort == 0 && isEmbedded(address)) {
    // One ask at a time: the addresses fetched meanwhile (a screen of tiles) wait for its answer, and ask
    // themselves only when it told nothing (its object gone).
    if (asking()) {
      const Completer<> waiting = *asking();
      co_await waiting;
      continue;
    }
    Completer<> done;
    asking() = done;
    auto handingOut = askThePort(address);
    co_await std::move(handingOut);
    asking().reset();
    done.complete();
    break;
  }
  co_return currentIfKnown(address);
}

void forgetForTesting() { knownPort = 0; }

}  // namespace tarnovella::download_addresses
