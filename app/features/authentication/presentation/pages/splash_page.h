#pragma once

#include <QWidget>

namespace tarnovella {

// The first screen, at "/": an empty dark page while the session state holder restores the saved session
// and navigates on to "/home" or "/login".
class SplashPage final : public QWidget {
  Q_OBJECT
 public:
  explicit SplashPage(QWidget* parent = nullptr);
};

}  // namespace tarnovella
