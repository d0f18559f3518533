#pragma once

#include <QAbstractButton>

namespace tarnovella {

// An on/off switch in the accent colour.
class ToggleSwitch final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {44, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnovella
