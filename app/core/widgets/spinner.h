#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace tarnovella {

// A ring that turns while work runs, or fills to a fraction when one is set.
class Spinner final : public QWidget {
  Q_OBJECT

 public:
  Spinner(int diameter, qreal stroke, const QColor& colour, QWidget* parent = nullptr);
  // A fraction 0..1, or none for a ring that turns.
  void setFraction(std::optional<qreal> fraction);
  std::optional<qreal> fraction() const { return fraction_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  qreal stroke_;
  QColor colour_;
  std::optional<qreal> fraction_;
  int angle_ = 0;
  int timer_ = 0;
};

}  // namespace tarnovella
