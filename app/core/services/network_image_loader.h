#pragma once

#include <QPixmap>
#include <QString>

#include <functional>

class QObject;

namespace tarnovella {

// Pictures from addresses for every screen: one process-wide cache and one network manager, http and https
// only (a file:, data: or other address is never opened). Each address is fetched once while it succeeds:
// requests made while its fetch runs wait for that fetch, and a picture that arrived is kept for the rest of
// the run. A failed fetch is not kept, so a later request tries again. UI thread only (QPixmap).
class NetworkImageLoader final {
 public:
  NetworkImageLoader() = delete;

  using Done = std::function<void(const QPixmap& picture)>;

  // A valid http or https address.
  static bool isFetchable(const QString& url);
  // The kept picture of the address, or a null pixmap.
  static QPixmap cached(const QString& url);
  // Hands the picture to `done`: at once when it is kept, else when its fetch succeeds, and then only while
  // `receiver` lives. Nothing is called for an address that is not fetchable, while fetching is off, or when
  // the fetch fails.
  static void load(const QString& url, QObject* receiver, Done done);

  // Tests keep every fetch off (no test reaches an outside address); kept pictures are still handed out.
  static void setFetching(bool enabled);
  static bool isFetching();
  // Forgets every kept picture.
  static void clearCache();
};

}  // namespace tarnovella
