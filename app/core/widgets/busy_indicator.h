#pragma once

#include <QTimer>
#include <QWidget>

namespace tarnovella {

// A spinning arc in the accent colour: the progress ring of the screens.
class BusyIndicator final : public QWidget {
  Q_OBJECT

 public:
  explicit BusyIndicator(QWidget* parent = nullptr, int diameter = 40);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int diameter_;
  QTimer timer;
  int angle = 0;
};

}  // namespace tarnovella
