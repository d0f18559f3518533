#pragma once

#include <QWidget>

#include "core/config/app_context.h"

namespace tarnovella {

// The first screen, at "/": an empty dark page while the session state holder restores the saved session
// and navigates on to "/home" or "/login". It holds the window's first frame back while it stands, so that the
// window first shows the page it goes on to.
class SplashPage final : public QWidget {
  Q_OBJECT
 public:
  explicit SplashPage(QWidget* parent = nullptr);

 private:
  FirstFrameHold firstFrame_;
};

}  // namespace tarnovella
