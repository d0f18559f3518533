#pragma once

#include <QWidget>

#include "core/bloc/toast_sink.h"

namespace tarnovella {

class BlocScope;
class NetworkStatusListener;
class Router;
class ToastOverlay;

// The root screen: offers the eight application-wide state holders to every screen below it (each taken
// from the service locator at its first lookup, closed here when taken), sets the dark theme and holds the
// router's pages inside the network status listener and the toast overlay.
class Tarnovella final : public QWidget {
  Q_OBJECT

 public:
  explicit Tarnovella(QWidget* parent = nullptr);
  ~Tarnovella() override;

  BlocScope* blocScope() const { return blocs_; }
  Router* router() const { return router_; }
  ToastOverlay* toastOverlay() const { return overlay_; }
  NetworkStatusListener* networkStatusListener() const { return listener_; }

 private:
  BlocScope* blocs_ = nullptr;
  Router* router_ = nullptr;
  ToastOverlay* overlay_ = nullptr;
  NetworkStatusListener* listener_ = nullptr;
  ToastSink::Handler previousToastSink_;
};

}  // namespace tarnovella
