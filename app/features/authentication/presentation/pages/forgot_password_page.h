#pragma once

#include <QWidget>

namespace tarnovella {

// "/forgot-password": nothing opens it; a placeholder box only.
class ForgotPasswordPage final : public QWidget {
  Q_OBJECT
 public:
  explicit ForgotPasswordPage(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {400, 400}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnovella
