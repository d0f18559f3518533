#include "core/services/network_image_loader.h"

#include <QHash>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <utility>

namespace tarnovella {
namespace {

struct Waiter {
  QPointer<QObject> receiver;
  NetworkImageLoader::Done done;
};

struct Loader {
  QHash<QString, QPixmap> pictures;
  QHash<QString, QList<Waiter>> pending;  // by address, while its fetch runs
  bool fetching = true;
  // Never destroyed: replies may still finish while the application object goes away.
  QNetworkAccessManager* network = nullptr;
};

Loader& loader() {
  static Loader state;
  return state;
}

QNetworkAccessManager& network() {
  Loader& state = loader();
  if (!state.network) state.network = new QNetworkAccessManager;
  return *state.network;
}

void finish(const QString& url, QNetworkReply* reply) {
  reply->deleteLater();
  const QList<Waiter> waiters = loader().pending.take(url);
  if (reply->error() != QNetworkReply::NoError) return;
  QPixmap picture;
  if (!picture.loadFromData(reply->readAll()) || picture.isNull()) return;
  loader().pictures.insert(url, picture);
  for (const Waiter& waiter : waiters) {
    if (waiter.receiver) waiter.done(picture);
  }
}

}  // namespace

bool NetworkImageLoader::isFetchable(const QString& url) {
  if (url.isEmpty()) return false;
  const QUrl address(url);
  return address.isValid() && (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"));
}

QPixmap NetworkImageLoader::cached(const QString& url) { return loader().pictures.value(url); }

void NetworkImageLoader::load(const QString& url, QObject* receiver, Done done) {
  if (!receiver || !done || !isFetchable(url)) return;
  Loader& state = loader();
  if (auto it = state.pictures.constFind(url); it != state.pictures.constEnd()) {
    done(*it);
    return;
  }
  if (!state.fetching) return;
  const bool started = state.pending.contains(url);
  state.pending[url].append(Waiter{QPointer<QObject>(receiver), std::move(done)});
  if (started) return;
  QNetworkReply* reply = network().get(QNetworkRequest(QUrl(url)));
  QObject::connect(reply, &QNetworkReply::finished, reply, [url, reply] { finish(url, reply); });
}

void NetworkImageLoader::setFetching(bool enabled) { loader().fetching = enabled; }

bool NetworkImageLoader::isFetching() { return loader().fetching; }

void NetworkImageLoader::clearCache() { loader().pictures.clear(); }

}  // namespace tarnovella
