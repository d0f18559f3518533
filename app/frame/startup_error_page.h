#pragma once

#include <QString>
#include <QWidget>

namespace tarnovella {

// Shown instead of the root screen when the application cannot start (the cloud app could not be
// initialised): the error's text and a way to close the window.
class StartupErrorPage final : public QWidget {
  Q_OBJECT

 public:
  explicit StartupErrorPage(const QString& error, QWidget* parent = nullptr);
  QString error() const { return error_; }

 private:
  QString error_;
};

}  // namespace tarnovella
